// Project management in the real window: the settings panel adds a project that then serves the
// phone, re-points it to another folder, clones it twice and deletes it with its data; bad input
// gives a clear message and writes nothing. Claude Code is the fake program of the native tests,
// which records the folder of each run.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { addDoc, collection, doc, updateDoc } from 'firebase/firestore/lite';
import { disconnectPhone, listProjects, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  homeWithScriptedClaude, phoneWithVerifiedAccount, pollConversation, scratchFolder, signInDesktop,
} from './desktop-support.js';

const FIRESTORE_EMULATOR = 'http://127.0.0.1:8080/v1/projects/demo-velmo/databases/(default)/documents';
const out = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;

const session = new WindowSession();
let account;
let phone;
let home;

// Each prompt has its script in HOME; every run records where it ran.
function writeScripts() {
  mkdirSync(path.join(home, 'scripts'));
  mkdirSync(path.join(home, 'runs'));
  for (const prompt of ['hello', 'again']) {
    writeFileSync(path.join(home, 'scripts', prompt), [
      `record ${home}/runs/${prompt}.json`,
      out({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: `sess-${prompt}` }),
      out({ type: 'result', is_error: false, result: `answer to ${prompt}` }),
    ].join('\n') + '\n');
  }
}
const runFolder = (prompt) => {
  const file = path.join(home, 'runs', `${prompt}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).cwd : undefined;
};

const pageLogs = () => session.execute(
  'return [...document.querySelectorAll(".system-log")].map((line) => line.textContent.replace(/^\\[[^\\]]*\\] /, ""))');
const listNames = () => session.execute(
  'return [...document.querySelectorAll("#settings-project-list .settings-project-name")].map((name) => name.textContent)');
const tabIds = () => session.execute('return [...document.querySelectorAll("#tab-bar .tab")].map((tab) => tab.dataset.id)');
const projectNamed = async (name) => (await listProjects(phone)).find((project) => project.name === name);

// Opens the settings panel and waits until it has slid in: a click during the slide can land on
// the shade, which closes the panel.
async function openSettingsPanel() {
  await session.click(await session.find('#settings-btn'));
  let previous = null;
  await session.waitFor(async () => {
    const place = await session.execute(
      'const r = document.getElementById("settings-add-project").getBoundingClientRect(); return r.x + "," + r.y');
    const settled = place === previous;
    previous = place;
    return settled;
  }, { intervalMs: 300 });
}

// Fills the shown dialog's fields (null leaves one as it is) and presses its confirm button. The
// add and the clone count the user's projects first.
async function confirmDialog(values = []) {
  await session.waitFor(
    () => session.execute('return document.getElementById("dialog-overlay").classList.contains("open")'),
    { timeoutMs: 60_000 },
  );
  await session.execute(`
    const inputs = document.querySelectorAll('#dialog-body input');
    arguments[0].forEach((value, index) => { if (value !== null) inputs[index].value = value; });
    return true;`, values);
  await session.click(await session.find('#dialog-actions button:last-child'));
}

async function clickItemButton(projectName, title) {
  const clicked = await session.execute(`
    const item = [...document.querySelectorAll('#settings-project-list .settings-project-item')]
      .find((row) => row.querySelector('.settings-project-name').textContent === arguments[0]);
    if (!item) return false;
    item.querySelector('button[title="' + arguments[1] + '"]').click();
    return true;`, projectName, title);
  expect(clicked).toBe(true);
}

async function storedUnder(projectId, subcollection) {
  const response = await fetch(`${FIRESTORE_EMULATOR}/projects/${projectId}/${subcollection}?pageSize=1`, {
    headers: { Authorization: 'Bearer owner' },
  });
  return (await response.json()).documents?.length ?? 0;
}

async function phoneReply(projectId, requestId) {
  return pollConversation(phone, projectId, (messages) => {
    const request = messages.find((m) => m.id === requestId);
    return messages.find((m) => request?.time && m.time && m.time.toMillis() > request.time.toMillis() && m.role === 'assistant');
  });
}

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  phone = account.phone;
  home = homeWithScriptedClaude('$HOME/scripts');
  writeScripts();
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, []);
  await session.waitFor(async () => (await session.text(await session.find('#listener-text'))) === 'Listening (0)', { timeoutMs: 60_000 });
  await openSettingsPanel();
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (phone) await disconnectPhone(phone);
});

// The rendered text of an answer line beside a panel control: empty while the line is hidden.
const shownText = async (selector) => session.text(await session.find(selector));

describe('an account without projects', () => {
  it('has no conversation for a log line to go to', async () => {
    expect(await session.execute('return document.querySelectorAll(".conversation").length')).toBe(0);
    expect(await listProjects(phone)).toEqual([]);
  });

  it('shows a refused relative folder in the Projects section', async () => {
    await session.click(await session.find('#settings-add-project'));
    await confirmDialog(['Relative', 'projects/relative']);
    await session.waitFor(async () =>
      (await shownText('#settings-project-outcome')) === 'Add project failed: the project folder must be an absolute path');
    expect(await listProjects(phone)).toEqual([]);
  });

  it('shows a failed update check in the About section', async () => {
    // This build's feed cannot be reached from the test (no key, no network).
    await session.click(await session.find('#settings-check-update'));
    await session.waitFor(async () => (await shownText('#settings-update-outcome')).startsWith('Update failed: '), { timeoutMs: 60_000 });
    expect(await session.execute('return document.getElementById("settings-update-outcome").classList.contains("failed")')).toBe(true);
  });
});

describe('a project managed from the settings panel', () => {
  const first = scratchFolder('velmo-project-a-');
  const second = scratchFolder('velmo-project-b-');
  let projectId;

  it('is added and serves the phone in its folder', async () => {
    await session.click(await session.find('#settings-add-project'));
    await confirmDialog(['Workbench', first]);
    await session.waitFor(async () => (await listNames()).includes('Workbench'));
    // The list shows the page's own write at once; the store has it a moment later.
    projectId = (await session.waitFor(() => projectNamed('Workbench'))).id;
    expect(await tabIds()).toEqual([projectId]);
    // The listener has taken its first snapshot (the history) once it has written the counter.
    await session.waitFor(async () => typeof (await projectNamed('Workbench')).charCount === 'number');
    const reply = await phoneReply(projectId, await sendMessage(phone, projectId, 'hello'));
    expect(reply.text).toBe('answer to hello');
    expect(runFolder('hello')).toBe(first);
  });

  it('runs the next request in its edited folder', async () => {
    await clickItemButton('Workbench', 'Edit');
    await confirmDialog([null, second]);
    await session.waitFor(async () => (await projectNamed('Workbench')).path === second);
    const reply = await phoneReply(projectId, await sendMessage(phone, projectId, 'again'));
    expect(reply.text).toBe('answer to again');
    expect(runFolder('again')).toBe(second);
  });

  it('cloned twice gives "(1)" and "(2)", listed under it', async () => {
    await clickItemButton('Workbench', 'Clone');
    await session.waitFor(async () => (await listNames()).length === 2);
    await clickItemButton('Workbench', 'Clone');
    await session.waitFor(async () => (await listNames()).length === 3);
    expect(await listNames()).toEqual(['Workbench', 'ㄴWorkbench (1)', 'ㄴWorkbench (2)']);
    expect((await session.waitFor(() => projectNamed('Workbench (2)'))).path).toBe(second);
  });

  it('deleted, loses its tab, its messages, pins and history', async () => {
    await addDoc(collection(phone.db, 'projects', projectId, 'pins'), { type: 'CRED', title: 'key', content: 'secret' });
    await addDoc(collection(phone.db, 'projects', projectId, 'history'), { type: 'fix', summary: 'fixed', description: '' });
    expect(await storedUnder(projectId, 'messages')).toBe(1);
    await clickItemButton('Workbench', 'Delete');
    await confirmDialog();
    await session.waitFor(async () => !(await tabIds()).includes(projectId));
    await session.waitFor(async () => !(await listNames()).includes('Workbench'));
    for (const name of ['messages', 'pins', 'history']) expect(await storedUnder(projectId, name)).toBe(0);
    await session.waitFor(async () => (await projectNamed('Workbench')) === undefined);
    expect(await pageLogs()).toContain('Project "Workbench" deleted');
  });
});

describe('a project whose stored name is not text', () => {
  it('is listed and shown under its id beside the others, and every row\'s buttons keep working', async () => {
    for (const [name, folder] of [['Left', scratchFolder('velmo-project-left-')], ['Right', scratchFolder('velmo-project-right-')]]) {
      await session.click(await session.find('#settings-add-project'));
      await confirmDialog([name, folder]);
      await session.waitFor(() => projectNamed(name));
    }
    const { id: leftId } = await projectNamed('Left');
    await updateDoc(doc(phone.db, 'projects', leftId), { name: 42 });
    await session.waitFor(async () => (await listNames()).includes(leftId));
    expect(await listNames()).toContain('Right');
    expect(await session.execute(`return document.querySelector('#tab-bar .tab[data-id="${leftId}"]').textContent`)).toContain(leftId);

    await clickItemButton(leftId, 'Edit');
    await confirmDialog(['Forty-two', null]);
    await session.waitFor(async () => (await listNames()).includes('Forty-two'));
    await clickItemButton('Right', 'Clone');
    await session.waitFor(async () => (await listNames()).includes('ㄴRight (1)'));
    await clickItemButton('Forty-two', 'Delete');
    await confirmDialog();
    await session.waitFor(async () => !(await listNames()).includes('Forty-two'));
    await session.waitFor(async () => (await projectNamed('Forty-two')) === undefined);
    expect(await listNames()).toEqual(expect.arrayContaining(['Right', 'ㄴRight (1)']));
  });
});

describe('bad input in the settings panel', () => {
  it('shows markup in a name as text', async () => {
    const name = '<img src=x onerror="window.__hit=1">';
    await session.click(await session.find('#settings-add-project'));
    await confirmDialog([name, scratchFolder('velmo-project-markup-')]);
    await session.waitFor(async () => (await listNames()).includes(name));
    expect(await session.execute('return document.querySelectorAll("#settings-project-list img, #tab-bar img").length')).toBe(0);
    expect(await session.execute('return window.__hit === undefined')).toBe(true);
  });

  it('refuses a relative folder with a clear message and writes nothing', async () => {
    const before = (await listProjects(phone)).length;
    await session.click(await session.find('#settings-add-project'));
    await confirmDialog(['Relative', 'projects/relative']);
    await session.waitFor(async () => (await pageLogs()).includes('Add project failed: the project folder must be an absolute path'));
    expect((await listProjects(phone)).length).toBe(before);
  });
});
