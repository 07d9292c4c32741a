// The real executable in a real window: the configured window, the page from
// the embedded files, and the command boundary seen from the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WindowSession } from './harness.js';

// A HOME whose `claude` streams `count` numbered text events, then a result.
function homeWithStreamingClaude(count) {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-window-'));
  mkdirSync(path.join(home, '.local/bin'), { recursive: true });
  const fake = path.join(home, '.local/bin/claude');
  writeFileSync(fake, `#!/usr/bin/env node
let out = '';
for (let i = 0; i < ${count}; i++) out += JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: String(i) }] } }) + '\\n';
out += JSON.stringify({ type: 'result', subtype: 'success', result: 'done', is_error: false }) + '\\n';
process.stdout.write(out);
`);
  chmodSync(fake, 0o755);
  return home;
}

describe('the program window', () => {
  const session = new WindowSession();

  beforeAll(async () => {
    // Run from another folder: nothing may be read from the source tree.
    process.chdir(mkdtempSync(path.join(tmpdir(), 'velmo-cwd-')));
    await session.start({ home: homeWithStreamingClaude(10000) });
  });
  afterAll(() => session.stop());

  it('opens one window titled "velmo Desktop" of 1100 x 700 showing the embedded page', async () => {
    expect(await session.title()).toBe('velmo Desktop');
    const size = await session.execute('return [window.innerWidth, window.innerHeight]');
    expect(size).toEqual([1100, 700]);
    expect(await session.execute('return location.href')).toBe('velmo://localhost/index.html');
    const module = await session.execute('return document.querySelector("script[type=module]").src');
    expect(module).toMatch(/^velmo:\/\/localhost\/assets\/index-[^/]+\.js$/);
  });

  it('answers commands and refuses unknown ones with the framework text', async () => {
    const version = await session.evaluate('return await window.velmoHost.app.getVersion()');
    expect(version).toEqual({ ok: true, value: '1.0.63' });
    const unknown = await session.evaluate('return await window.velmoHost.core.invoke("Run_Claude", {})');
    expect(unknown.ok).toBe(false);
    expect(unknown.error).toBe('Command Run_Claude not found');
    const refused = await session.evaluate('return await window.velmoHost.core.invoke("plugin:process|exit", {})');
    expect(refused.error).toBe('Command plugin:process|exit not allowed by ACL');
  });

  it('refuses inline script under the content security policy', async () => {
    const ran = await session.evaluate(`
      window.__inlineRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.append(script);
      await new Promise((r) => setTimeout(r, 100));
      return window.__inlineRan;`);
    expect(ran).toEqual({ ok: true, value: false });
  });

  it('lets no script paste from or copy to the clipboard without a user action', async () => {
    const result = await session.execute(`
      const area = document.createElement('textarea');
      document.body.append(area);
      area.focus();
      const paste = document.execCommand('paste');
      area.value = 'copied by script';
      area.select();
      const copy = document.execCommand('copy');
      area.remove();
      return { paste, copy };`);
    expect(result).toEqual({ paste: false, copy: false });
  });

  it('delivers 10,000 events sent from a task in order, all before the command answers', async () => {
    const result = await session.evaluate(`
      const received = [];
      const channel = new window.velmoHost.core.Channel((event) => {
        if (event.type === 'text') received.push(Number(event.content));
      });
      const answer = await window.velmoHost.core.invoke('run_claude', {
        onEvent: channel, workDir: '/tmp', prompt: 'count', projectId: 'order' });
      return { answer, count: received.length, inOrder: received.every((n, i) => n === i) };`);
    expect(result).toEqual({ ok: true, value: { answer: 'done', count: 10000, inOrder: true } });
  });
});
