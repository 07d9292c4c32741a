// The main input bar in the real window: a prompt typed and sent with Enter runs through the
// scripted stand-in for Claude Code and its answer appears; Escape during a slow run asks and
// stops it; files copied on the display's clipboard are pasted as their paths.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { disconnectPhone, readMessages } from '../../tools/phone/phone.js';
import { WindowSession, executable, processAlive } from './harness.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, projectLogs, scratchFolder, signInDesktop,
} from './desktop-support.js';

const BUILD = path.resolve(executable, '../../..');
const CLIPBOARD_OWNER = path.join(BUILD, 'tests/native/desktop/clipboard_owner');
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const CONTROL = '\uE009';
const RELEASE_MODIFIERS = '\uE000';

// Lines of the fake program's script; `out` unescapes backslashes, so they are doubled.
const out = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;
const init = (sessionId) => out({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: sessionId });
const text = (content) => out({ type: 'assistant', message: { content: [{ type: 'text', text: content }] } });
const result = (answer) => out({ type: 'result', is_error: false, result: answer });

// The prompt names the script that the stand-in plays.
function projectFolder(folder) {
  mkdirSync(path.join(folder, '.scripts'));
  const scripts = {
    'hello window': [`record ${folder}/hello.json`, init('sess-hello'), text('Hello from the window'), result('Hello from the window')],
    slow: [init('sess-slow'), `record ${folder}/slow.json`, 'hang'],
  };
  for (const [prompt, lines] of Object.entries(scripts)) {
    writeFileSync(path.join(folder, '.scripts', prompt), `${lines.join('\n')}\n`);
  }
  return folder;
}

const session = new WindowSession();
let account;
let projectId;
let folder;


const promptValue = () => session.execute('return document.getElementById("prompt-input").value');
const bubbles = () => session.execute(
  'return [...document.querySelectorAll("#conv-" + arguments[0] + " .msg-user")].map((bubble) => bubble.textContent)', projectId);
const sendButton = () => session.execute(
  'const b = document.getElementById("send-btn"); return { text: b.textContent, stop: b.classList.contains("stop-mode") }');

async function typeIntoPrompt(keys) {
  const input = await session.find('#prompt-input');
  await session.click(input);
  await session.type(input, keys);
}

// Another program on the window's display owns the clipboard with the files' URIs until it is told
// to let go.
async function ownClipboardWithFiles(uris) {
  const owner = spawn(CLIPBOARD_OWNER, ['uri-list', ...uris], {
    env: { ...session.env, GDK_BACKEND: 'x11' }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    owner.stdout.on('data', (chunk) => { if (chunk.toString().includes('ready')) resolve(); });
    owner.on('exit', (code) => reject(new Error(`clipboard owner ended with ${code}`)));
  });
  return () => owner.stdin.end();
}

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  folder = projectFolder(scratchFolder('velmo-input-'));
  projectId = await createProject(account.phone, 'input', folder);
  const home = homeWithScriptedClaude();
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['input']);
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (account) await disconnectPhone(account.phone);
});

describe('the main input bar in the window', () => {
  it('sends a prompt with Enter: the bubble, the run and the answer appear', async () => {
    await typeIntoPrompt(`hello window${ENTER}`);
    await session.waitFor(async () => (await bubbles()).includes('hello window'));
    expect(await promptValue()).toBe('');
    await session.waitFor(() => existsSync(`${folder}/hello.json`), { timeoutMs: 30_000 });
    const run = JSON.parse(readFileSync(`${folder}/hello.json`, 'utf8'));
    expect(run.cwd).toBe(folder);
    expect(run.stdin).toBe('hello window');
    expect(run.argv).not.toContain('--dangerously-skip-permissions');
    await session.waitFor(() => session.execute(
      'return [...document.querySelectorAll("#conv-" + arguments[0] + " .msg-assistant")].some((m) => m.textContent.includes("Hello from the window"))',
      projectId), { timeoutMs: 30_000 });
    const stored = await session.waitFor(async () => {
      const messages = await readMessages(account.phone, projectId);
      return messages.some((m) => m.role === 'assistant') ? messages : null;
    }, { timeoutMs: 30_000 });
    expect(stored.filter((m) => m.role !== 'status').map((m) => [m.role, m.text]))
      .toEqual([['user', 'hello window'], ['assistant', 'Hello from the window']]);
  }, 90_000);

  it('stops a slow run after Escape and a yes', async () => {
    await typeIntoPrompt(`slow${ENTER}`);
    await session.waitFor(() => existsSync(`${folder}/slow.json`), { timeoutMs: 30_000 });
    const { pid } = JSON.parse(readFileSync(`${folder}/slow.json`, 'utf8'));
    expect(await sendButton()).toEqual({ text: 'Stop', stop: true });
    await session.type(await session.find('#prompt-input'), ESCAPE);
    await session.waitFor(() => session.execute('return document.getElementById("dialog-overlay").classList.contains("open")'));
    expect(await session.execute('return document.getElementById("dialog-body").textContent'))
      .toBe('Are you sure you want to stop the current task?');
    expect(processAlive(pid)).toBe(true);
    await session.click(await session.find('#dialog-actions button:nth-child(2)'));
    await session.waitFor(async () => (await projectLogs(session, projectId)).includes('Task stopped by user'), { timeoutMs: 30_000 });
    await session.waitFor(async () => (await sendButton()).stop === false);
    expect(await sendButton()).toEqual({ text: 'Send', stop: false });
    await session.waitFor(() => !processAlive(pid));
  }, 90_000);

  it('pastes files copied on the clipboard as their paths', async () => {
    const files = [path.join(folder, 'report one.txt'), path.join(folder, 'chart.png')];
    for (const file of files) writeFileSync(file, 'x');
    const letGo = await ownClipboardWithFiles(files.map((file) => `file://${file.replaceAll(' ', '%20')}`));
    try {
      await session.execute('document.getElementById("prompt-input").value = "see "');
      await typeIntoPrompt(`${CONTROL}v${RELEASE_MODIFIERS}`);
      await session.waitFor(async () => (await promptValue()) !== 'see ', { timeoutMs: 10_000 });
      expect(await promptValue()).toBe(`see ${files.join('\n')}`);
    } finally {
      letGo();
    }
  }, 60_000);
});
