// The settings panel in the real program: the Claude Code settings outlive a reload and a phone
// request written while the page reloads runs with them (the fake `claude` records its arguments
// and folder), while a prompt typed before the reload does not run again; and Start at login
// writes and removes the XDG autostart entry.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { disconnectPhone, readMessages, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, pollConversation, scratchFolder, signInDesktop,
} from './desktop-support.js';

const ENTER = '\uE007';
const session = new WindowSession();
let account;
let folder;
let projectId;

// The value of a panel control, and a change made to it as the user makes it.
const controlValue = (id) => session.execute('return document.getElementById(arguments[0]).value', id);
const choose = (id, value) => session.execute(`
  const control = document.getElementById(arguments[0]);
  control.value = arguments[1];
  control.dispatchEvent(new Event('change'));`, id, value);

async function openPanel() {
  await session.click(await session.find('#settings-btn'));
  await session.waitFor(() => session.execute(
    'return getComputedStyle(document.getElementById("settings-panel")).transform.replace(/ /g, "") === "matrix(1,0,0,1,0,0)"'));
}

// Without a model list document the page offers the built-in models (other files may have left one).
async function removeModelList() {
  const url = 'http://127.0.0.1:8080/v1/projects/demo-velmo/databases/(default)/documents/config/models';
  const response = await fetch(url, { method: 'DELETE', headers: { Authorization: 'Bearer owner' } });
  expect(response.status).toBe(200);
}

beforeAll(async () => {
  await removeModelList();
  account = await phoneWithVerifiedAccount();
  folder = scratchFolder('velmo-settings-');
  mkdirSync(path.join(folder, '.scripts'));
  writeFileSync(path.join(folder, '.scripts', 'go'), `record ${folder}/go.json\nout {"type":"result","is_error":false,"result":"ok"}\n`);
  writeFileSync(path.join(folder, '.scripts', 'typed'), 'out {"type":"result","is_error":false,"result":"typed answer"}\n');
  projectId = await createProject(account.phone, 'prefs', folder);
  const home = homeWithScriptedClaude();
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['prefs']);
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (account) await disconnectPhone(account.phone);
});

describe('the settings panel', () => {
  it('keeps Model, Max Turns and System Prompt through a reload, and a phone request written during it runs with them', async () => {
    const answersTo = async (text) => (await readMessages(account.phone, projectId))
      .filter((message) => message.role === 'assistant' && message.text === text);
    const input = await session.find('#prompt-input');
    await session.click(input);
    await session.type(input, `typed${ENTER}`);
    await session.waitFor(async () => (await answersTo('typed answer')).length === 1, { timeoutMs: 30_000 });
    await openPanel();
    await session.waitFor(() => session.execute(
      'return [...document.getElementById("settings-model").options].map((option) => option.value).join() === ",claude-sonnet-4-6,claude-opus-4-6,claude-haiku-4-5"'));
    await choose('settings-model', 'claude-opus-4-6');
    await choose('settings-max-turns', '7');
    await session.type(await session.find('#settings-system-prompt'), 'Answer in haiku.');
    // Saved 500 ms after the last change.
    await new Promise((resolve) => setTimeout(resolve, 1500));

    // The mark is gone only in the reloaded page.
    await session.execute('window.beforeReload = true; location.reload()');
    // Written as soon as the new page is there, while its start sequence has yet to register it.
    await session.waitFor(() => session.execute('return !window.beforeReload'));
    const requestId = await sendMessage(account.phone, projectId, 'go');
    await session.waitFor(() => session.execute(
      'return !window.beforeReload && document.getElementById("settings-system-prompt")?.value === "Answer in haiku."'),
    { timeoutMs: 60_000 });
    expect([await controlValue('settings-model'), await controlValue('settings-max-turns')]).toEqual(['claude-opus-4-6', '7']);
    expect(await session.execute('return document.querySelector("#model-toggle-btn .model-toggle-label").textContent')).toBe('Opus');

    const answer = await pollConversation(account.phone, projectId,
      (messages) => messages.find((message) => message.role === 'assistant' && message.text === 'ok'), 60_000);
    expect(answer.model).toBe('claude-opus-4-6');
    expect(requestId).toBeTruthy();
    const { argv, cwd } = JSON.parse(readFileSync(path.join(folder, 'go.json'), 'utf8'));
    const after = (flag) => argv[argv.indexOf(flag) + 1];
    expect([after('--model'), after('--max-turns'), cwd]).toEqual(['claude-opus-4-6', '7', folder]);
    expect(after('--system-prompt').endsWith('\n\nAnswer in haiku.')).toBe(true);
    // The typed prompt, older than the phone's, would have run again before it.
    expect(await answersTo('typed answer')).toHaveLength(1);
  });

  it('Start at login writes and removes the XDG autostart entry', async () => {
    const entry = path.join(session.home, '.config/autostart/velmo.desktop');
    await openPanel();
    const toggle = await session.find('#settings-autostart');
    await session.click(toggle);
    await session.waitFor(() => existsSync(entry));
    expect(readFileSync(entry, 'utf8')).toContain(`Exec="${session.program}"`);
    await session.click(toggle);
    await session.waitFor(() => !existsSync(entry));
    expect(await session.execute('return document.getElementById("settings-autostart").checked')).toBe(false);
  });
});
