// The page's foundation in the real window: language at first paint, links
// handed to the desktop's browser, the address rule, and the file-drop event.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { WindowSession } from './harness.js';
import { addRecordingBrowser, scratchFolder } from './desktop-support.js';

describe('the page foundation in the window', () => {
  const session = new WindowSession();
  const home = scratchFolder('velmo-links-');
  const record = addRecordingBrowser(home);

  beforeAll(async () => {
    await session.start({ home, extraEnv: { LANG: 'ja_JP.UTF-8', LANGUAGE: 'ja_JP' } });
  });
  afterAll(() => session.stop());

  it('shows the sign-in card in the system language before anyone signs in', async () => {
    const button = await session.text(await session.find('#login-btn'));
    expect(button).toBe('ログイン');
    expect(await session.execute('return document.getElementById("login-section").classList.contains("show")')).toBe(true);
  });

  it('hands an https link to the desktop browser and stays on the page', async () => {
    await session.execute(`
      const link = document.createElement('a');
      link.href = 'https://example.com/docs';
      link.id = 'test-link';
      link.textContent = 'docs';
      document.body.append(link);`);
    await session.click(await session.find('#test-link'));
    await session.waitFor(() => existsSync(record) && readFileSync(record, 'utf8').includes('https://example.com/docs'));
    expect(await session.execute('return location.href')).toBe('velmo://localhost/index.html');
  });

  it('refuses addresses that break the opening rule', async () => {
    const refused = await session.evaluate('return await window.velmoHost.opener.openUrl("file:///etc/passwd")');
    expect(refused.ok).toBe(false);
    expect(refused.error).toContain('file:///etc/passwd');
  });

  it('delivers the file-drop window event to listen handlers with the paths', async () => {
    const got = await session.evaluate(`
      const payload = await new Promise(async (resolve) => {
        await window.velmoHost.event.listen('drag-drop', (event) => resolve(event.payload));
        await window.velmoHost.core.invoke('plugin:event|emit', { event: 'drag-drop', payload: { paths: ['/tmp/a b.txt'] } });
      });
      return payload.paths;`);
    expect(got).toEqual({ ok: true, value: ['/tmp/a b.txt'] });
  });
});
