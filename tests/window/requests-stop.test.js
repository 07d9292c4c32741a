// The phone's stop in the real program while the run it is meant for waits for the keyring to be
// unlocked, before Claude Code has been started: a stand-in secret service on the program's
// session bus holds the read of the stored API key until the test lets it answer.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { doc, getDoc } from 'firebase/firestore/lite';
import { disconnectPhone, readMessages, requestStop, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import { startPrivateBus } from './tray-bus.js';
import {
  createProject, homeWithScriptedClaude, messagesAfter as after, phoneWithVerifiedAccount, pollConversation, projectLogs,
  scratchFolder, signInDesktop,
} from './desktop-support.js';

const FAKE_SECRET_SERVICE = new URL('./tools/fake_secret_service.py', import.meta.url).pathname;

const session = new WindowSession();
let account;
let phone;
let bus;
let keyring;
let folder;
let projectId;
const holdFile = path.join(scratchFolder('velmo-keyring-'), 'locked');

// The secret service; `held` counts the calls it has started to hold.
function startLockedKeyring() {
  return new Promise((resolve, reject) => {
    const service = spawn('/usr/bin/python3', [FAKE_SECRET_SERVICE, bus.address, holdFile], { stdio: ['ignore', 'pipe', 'inherit'] });
    const started = { held: 0, stop: () => service.exitCode === null && service.kill('SIGTERM') };
    service.on('error', reject);
    service.on('exit', (code) => reject(new Error(`the secret service ended early (${code})`)));
    createInterface({ input: service.stdout }).on('line', (line) => {
      if (line === 'ready') resolve(started);
      if (line === 'held') started.held += 1;
    });
  });
}

const readProject = async () => (await getDoc(doc(phone.db, 'projects', projectId))).data();

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  phone = account.phone;
  folder = scratchFolder('velmo-stop-');
  mkdirSync(path.join(folder, '.scripts'));
  writeFileSync(path.join(folder, '.scripts', 'unlock first'), [
    `record ${folder}/started.json`,
    `out ${JSON.stringify({ type: 'result', is_error: false, result: 'ran anyway' })}`,
  ].join('\n'));
  projectId = await createProject(phone, 'keyring', folder);
  bus = await startPrivateBus();
  keyring = await startLockedKeyring();
  await session.start({
    home: homeWithScriptedClaude(),
    extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address, ANTHROPIC_API_KEY: 'sk-ant-test-key' },
  });
  await signInDesktop(session, account, ['keyring']);
  await session.waitFor(async () => typeof (await readProject())?.charCount === 'number');
}, 180_000);

afterAll(async () => {
  rmSync(holdFile, { force: true });
  await session.stop();
  keyring?.stop();
  bus?.stop();
  if (phone) await disconnectPhone(phone);
});

describe('a stop from the phone while the run waits for the keyring', () => {
  it('is kept: the stop request is cleared, Claude Code never starts and the conversation shows the run stopped', async () => {
    writeFileSync(holdFile, '');
    const heldBefore = keyring.held;
    const requestId = await sendMessage(phone, projectId, 'unlock first');
    await session.waitFor(() => keyring.held > heldBefore, { timeoutMs: 30_000 });
    await pollConversation(phone, projectId, (messages) => after(messages, requestId).find((m) => m.role === 'status'));
    await requestStop(phone, projectId);
    await session.waitFor(async () => (await readProject()).stopRequested === false, { timeoutMs: 30_000 });

    rmSync(holdFile);
    await session.waitFor(async () => (await projectLogs(session, projectId)).includes('Task stopped by user'), { timeoutMs: 30_000 });
    await session.waitFor(async () => (await readProject()).processing === false);
    await pollConversation(phone, projectId, (messages) => (after(messages, requestId).length === 0 ? true : undefined));
    expect(existsSync(`${folder}/started.json`)).toBe(false);
    expect((await projectLogs(session, projectId)).filter((line) => line.startsWith('Error'))).toEqual([]);
    expect((await readMessages(phone, projectId)).map((m) => m.role)).toEqual(['user']);
  }, 90_000);
});
