// The real program started while Cloud Firestore cannot be reached: its connections to the
// emulator run through a proxy that the test cuts (a small library loaded into the program sends
// them there). The toolbar says that it keeps trying; once Firestore answers, the program serves
// without a restart and answers a phone prompt.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { disconnectPhone, sendMessage } from '../../tools/phone/phone.js';
import { startCuttableProxy } from '../fixtures/cuttable-proxy.js';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithScriptedClaude, messagesAfter, phoneWithVerifiedAccount, pollConversation, scratchFolder,
  typeSignIn,
} from './desktop-support.js';

const FIRESTORE_PORT = 8080;
const ANSWER = 'served after the outage';
const session = new WindowSession();
let proxy;
let account;
let projectId;

// The library that points the program's connections to the Firestore emulator at the proxy.
function buildRedirect() {
  const source = new URL('./tools/redirect_connect.c', import.meta.url).pathname;
  const library = path.join(scratchFolder('velmo-redirect-'), 'redirect_connect.so');
  const built = spawnSync('cc', ['-shared', '-fPIC', '-o', library, source, '-ldl'], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`building redirect_connect failed: ${built.stderr}`);
  return library;
}

const listenerText = () => session.execute('return document.getElementById("listener-text").textContent');

beforeAll(async () => {
  proxy = await startCuttableProxy(FIRESTORE_PORT);
  account = await phoneWithVerifiedAccount();
  const folder = scratchFolder('velmo-offline-start-');
  mkdirSync(path.join(folder, '.scripts'));
  writeFileSync(path.join(folder, '.scripts', 'hello'), `out {"type":"result","is_error":false,"result":"${ANSWER}"}\n`);
  projectId = await createProject(account.phone, 'offline start', folder);
  proxy.cut();
  await session.start({
    home: homeWithScriptedClaude(),
    extraEnv: {
      ANTHROPIC_API_KEY: 'sk-ant-test-key',
      LD_PRELOAD: buildRedirect(),
      VELMO_TEST_REDIRECT: `${FIRESTORE_PORT}:${proxy.port}`,
    },
  });
}, 120_000);

afterAll(async () => {
  await session.stop();
  await disconnectPhone(account.phone);
  await proxy.close();
});

describe('a start while Firestore cannot be reached', () => {
  it('shows that it keeps trying, then serves once Firestore answers: a phone prompt is answered', async () => {
    await typeSignIn(session, account);
    await session.waitFor(async () => (await listenerText()) === 'Firebase unreachable, retrying...', { timeoutMs: 60_000 });
    const shot = session.screenshot();
    writeFileSync(path.join(process.env.VELMO_SCREENSHOT_DIR || scratchFolder('velmo-shot-'), 'start-without-firebase.png'), shot);
    expect(shot.subarray(1, 4).toString()).toBe('PNG');

    proxy.restore();
    await session.waitFor(async () => (await listenerText()) === 'Listening (1)', { timeoutMs: 150_000 });
    const requestId = await sendMessage(account.phone, projectId, 'hello');
    const reply = await pollConversation(account.phone, projectId,
      (messages) => messagesAfter(messages, requestId).find((message) => message.role === 'assistant'), 60_000);
    expect(reply.text).toBe(ANSWER);
  }, 300_000);
});
