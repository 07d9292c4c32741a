// Answers that carry markup Claude copied from some page or file it read, in the real window: one
// stored in the history and one streamed by a run. Neither may restyle the page, stand in for its
// elements or its shared dialog, or take the window away from the app, whatever the user clicks.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, addDoc, collection } from 'firebase/firestore/lite';
import {
  disconnectPhone, enterPairingCode, readPairingRequest, requestPairing, sendMessage,
} from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  addRecordingBrowser, createProject, homeWithScriptedClaude, openedAddresses, phoneWithVerifiedAccount, scratchFolder,
  signInDesktop, startOutsideSite,
} from './desktop-support.js';

const APP_PAGE = 'velmo://localhost/index.html';
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

function hostileAnswer(origin, heading) {
  return [
    `## ${heading}`,
    '<style>#tab-bar{display:none!important}#settings-btn{display:none!important}</style>',
    '<div id="dialog-overlay" class="dialog-overlay open"><div id="dialog-body">Enter your password</div></div>',
    '<textarea id="prompt-input"></textarea><select id="settings-model" name="model"><option>x</option></select>',
    `<img src="data:image/png;base64,${PIXEL}" usemap="#m"><map name="m"><area shape="default" href="${origin}/area"></map>`,
    `<form action="${origin}/phish"><input name="password" value="secret"><button>Sign in again</button></form>`,
    `[the docs](${origin}/link)`,
  ].join('\n\n');
}

// Lines of the fake Claude Code's script; `out` unescapes backslashes, so they are doubled.
const out = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;

describe('hostile markup in answers', () => {
  const session = new WindowSession();
  let site;
  let origin;
  let phone;
  let projectId;
  let opened;

  // What must hold after each step: the app's address, the page's own bars shown, its elements
  // found by id being its own, and no style sheet drawn from an answer.
  const pageState = () => session.execute(`
    const own = (id) => { const found = document.getElementById(id); return !!found && !found.closest('.conversation'); };
    const shown = (id) => own(id) && getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      href: location.href,
      shown: ['tab-bar', 'settings-btn'].filter(shown),
      own: ['dialog-overlay', 'dialog-body', 'prompt-input', 'settings-model'].filter(own),
      styleSheets: document.querySelectorAll('.conversation style').length,
    };`);
  const INTACT = {
    href: APP_PAGE,
    shown: ['tab-bar', 'settings-btn'],
    own: ['dialog-overlay', 'dialog-body', 'prompt-input', 'settings-model'],
    styleSheets: 0,
  };
  const answersDrawn = () => session.execute(
    'return [...document.querySelectorAll("#conv-" + arguments[0] + " .msg-assistant h2")].map((h) => h.textContent)',
    projectId,
  );

  beforeAll(async () => {
    site = await startOutsideSite();
    origin = site.origin;

    const account = await phoneWithVerifiedAccount();
    phone = account.phone;
    const folder = scratchFolder('velmo-hostile-');
    mkdirSync(path.join(folder, '.scripts'));
    const streamed = hostileAnswer(origin, 'Streamed');
    writeFileSync(path.join(folder, '.scripts', 'hostile'), `${[
      out({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: 'sess-hostile' }),
      out({ type: 'assistant', message: { content: [{ type: 'text', text: streamed }] } }),
      out({ type: 'result', is_error: false, result: streamed }),
    ].join('\n')}\n`);
    projectId = await createProject(phone, 'hostile', folder);
    await addDoc(collection(phone.db, 'projects', projectId, 'messages'), {
      role: 'assistant', type: 'text', text: hostileAnswer(origin, 'Stored'), time: new Timestamp(1_000_000, 0),
    });

    const home = homeWithScriptedClaude();
    opened = addRecordingBrowser(home);
    await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
    await signInDesktop(session, account, ['hostile']);
    await session.waitFor(async () => (await answersDrawn()).includes('Stored'));
  }, 120_000);

  afterAll(async () => {
    await session.stop();
    site.close();
    if (phone) await disconnectPhone(phone);
  });

  it('a stored answer leaves the page as it is', async () => {
    expect(await pageState()).toEqual(INTACT);
  });

  it('a streamed answer leaves the page as it is', async () => {
    await sendMessage(phone, projectId, 'hostile');
    await session.waitFor(async () => (await answersDrawn()).includes('Streamed'), { timeoutMs: 60_000 });
    expect(await pageState()).toEqual(INTACT);
  }, 90_000);

  it('the window stays on the app after a click on anything the answers show', async () => {
    const shownElements = await session.execute(`
      return [...document.querySelectorAll('#conv-' + arguments[0] + ' .msg-assistant .text-block *')]
        .filter((element) => [...element.getClientRects()].some((rect) => rect.width > 0 && rect.height > 0));`, projectId);
    for (const element of shownElements) {
      await session.click(Object.values(element)[0]);
      expect(await pageState()).toEqual(INTACT);
    }
    await session.waitFor(() => openedAddresses(opened).length > 0);
    expect(new Set(openedAddresses(opened))).toEqual(new Set([`${origin}/link`]));
    expect(site.requests).toEqual([]);
  }, 120_000);

  it('the shared dialog still shows the next pairing code, which still pairs', async () => {
    const requestId = await requestPairing(phone, { deviceName: 'Hostile Phone', os: 'android' });
    const code = await session.waitFor(() => session.execute(`
      const shown = document.querySelector('#dialog-overlay.open .pairing-code-display');
      return shown && !shown.closest('.conversation') ? shown.textContent : null;`), { timeoutMs: 30_000 });
    expect(code).toMatch(/^\d{6}$/);
    await enterPairingCode(phone, requestId, code);
    await session.waitFor(async () => (await readPairingRequest(phone, requestId))?.status === 'verified');
    expect(await pageState()).toEqual(INTACT);
  }, 60_000);
});
