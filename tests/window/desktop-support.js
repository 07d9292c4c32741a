// The desktop side of the bridge in the real window, for window tests that need a signed-in
// program serving projects: a verified account made through the Authentication emulator, the
// projects the phone creates before the desktop starts (this desktop adopts them), the sign-in
// typed through WebDriver, and reading the page's conversations.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { createInterface } from 'node:readline';
import { sendEmailVerification } from 'firebase/auth';
import { addDoc, collection, serverTimestamp } from 'firebase/firestore/lite';
import { connectPhone, readMessages, signUp, verifyEmail } from '../../tools/phone/phone.js';
import { executable } from './harness.js';

// A new account with its address verified, and the phone signed in to it.
export async function phoneWithVerifiedAccount() {
  const phone = connectPhone();
  const email = `${randomUUID()}@example.com`;
  const password = 'velmo-pass1';
  const user = await signUp(phone, email, password);
  await sendEmailVerification(user);
  await verifyEmail(phone, email);
  await user.reload();
  return { phone, email, password };
}

// A project without a serving desktop: the desktop that signs in next adopts it.
export async function createProject(phone, name, folder) {
  const project = await addDoc(collection(phone.db, 'projects'), {
    userId: phone.auth.currentUser.uid, name, path: folder, createdAt: serverTimestamp(),
  });
  return project.id;
}

export function scratchFolder(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// A HOME in which the program finds `claudeProgram` as its Claude Code (a script or a link).
export function homeWithClaude(writeClaude) {
  const home = scratchFolder('velmo-bridge-home-');
  const bin = path.join(home, '.local/bin');
  mkdirSync(bin, { recursive: true });
  writeClaude(path.join(bin, 'claude'));
  return home;
}

const FAKE_CLAUDE = path.resolve(executable, '../../../tests/native/runner/fake_claude');

// A HOME whose Claude Code is the native tests' fake one, replaying for each run the script named
// by its prompt (given on standard input) from `scripts`, a folder the shell expands: by default the
// project folder's .scripts.
export function homeWithScriptedClaude(scripts = '$PWD/.scripts') {
  return homeWithClaude((file) => writeExecutable(file,
    `#!/bin/sh\nprompt=$(cat)\nFAKE_CLAUDE_SCRIPT="${scripts}/$prompt" exec '${FAKE_CLAUDE}' "$@"\n`));
}

const CLAUDE_CODE = path.resolve('node_modules/@anthropic-ai/claude-code/bin/claude.exe');
const FAKE_API = path.resolve('tests/fixtures/fake-anthropic-api.mjs');

// The local stand-in for Anthropic's Messages API; every request body is logged to `log`.
export function startFakeApi() {
  const log = path.join(scratchFolder('velmo-api-'), 'requests.jsonl');
  const child = spawn(process.execPath, [FAKE_API, log], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, log, port: Number(line.split(' ')[1]) }));
  });
}

// A HOME with the real Claude Code program, and the environment that points it at the stand-in API.
export function realClaudeCode(api) {
  return {
    home: homeWithClaude((file) => symlinkSync(CLAUDE_CODE, file)),
    extraEnv: {
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${api.port}`,
      ANTHROPIC_API_KEY: 'sk-ant-fixture-key',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      NO_PROXY: '127.0.0.1',
      // Test runs as root: the program refuses to skip its confirmations otherwise.
      IS_SANDBOX: '1',
    },
  };
}

// Makes the default http and https handler of `home` record the addresses it is given, one a
// line, in the file whose path it returns.
export function addRecordingBrowser(home) {
  const record = path.join(home, 'opened.txt');
  const script = path.join(home, 'record-url.sh');
  writeExecutable(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  const applications = path.join(home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'record-url.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record URL\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=record-url.desktop\nx-scheme-handler/http=record-url.desktop\n');
  return record;
}

// The addresses that the recording browser has been given so far.
export function openedAddresses(record) {
  return existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : [];
}

// A loopback site outside the app that answers every request with a page and keeps the paths
// asked for: the window must never reach it.
export async function startOutsideSite() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<title>away</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

export function writeExecutable(file, text) {
  writeFileSync(file, text);
  chmodSync(file, 0o755);
}

// Types the account into the sign-in card, the first-run wizard counting as done.
export async function typeSignIn(session, { email, password }) {
  await session.execute('localStorage.setItem("velmo_onboarding_done", "true")');
  await session.type(await session.find('#login-email'), email);
  await session.type(await session.find('#login-password'), password);
  await session.click(await session.find('#login-btn'));
}

// Signs in and waits for the dashboard with every project watched.
export async function signInDesktop(session, account, projectNames) {
  await typeSignIn(session, account);
  await session.waitFor(async () => {
    const logs = await session.execute('return [...document.querySelectorAll(".system-log")].map((line) => line.textContent)');
    return projectNames.every((name) => logs.some((line) => line.endsWith(`Watching: ${name}`)));
  }, { timeoutMs: 60_000 });
}

// The texts of the log lines in a project's conversation, without their time.
export function projectLogs(session, projectId) {
  return session.execute(
    `return [...document.querySelectorAll('#conv-' + arguments[0] + ' .system-log')]
       .map((line) => line.textContent.replace(/^\\[[^\\]]*\\] /, ''))`,
    projectId,
  );
}

// The stored messages written after the one with id `requestId` (none while that one is not there).
export function messagesAfter(messages, requestId) {
  const request = messages.find((message) => message.id === requestId);
  return messages.filter((message) => request && message.time && message.time.toMillis() > request.time.toMillis());
}

// The stored conversation, read again until `decide` returns something. A run's end reads the
// conversation through a short-lived listen target, after which the Firestore emulator can leave
// other clients' listeners on that conversation behind; so outcomes are read directly.
export async function pollConversation(phone, projectId, decide, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const decided = decide(await readMessages(phone, projectId));
    if (decided !== undefined) return decided;
    if (Date.now() > deadline) throw new Error(`the conversation of ${projectId} did not come to the awaited state`);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
}
