// A flood in one collection does not stop the bridge, in the real program: while a thousand
// pairing requests from a faulty phone are being answered, a prompt from the phone is still run
// and its answer stored within seconds, and the conversation counts the flood's log lines.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { collection, doc, getDocs, writeBatch } from 'firebase/firestore/lite';
import { disconnectPhone, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, pollConversation, projectLogs, scratchFolder, signInDesktop,
} from './desktop-support.js';

const FLOOD = 1000;
// An outcome bound, not a speed figure: before, the answer reached the store after minutes.
const ANSWER_BOUND_MS = 20_000;

const session = new WindowSession();
let phone;
let projectId;

const pairingRequests = () => collection(phone.db, 'users', phone.auth.currentUser.uid, 'pairingRequests');
const announced = async () => (await getDocs(pairingRequests())).docs.filter((request) => request.data().codeReady === true).length;

beforeAll(async () => {
  const account = await phoneWithVerifiedAccount();
  phone = account.phone;
  const folder = scratchFolder('velmo-flood-');
  mkdirSync(path.join(folder, '.scripts'));
  writeFileSync(path.join(folder, '.scripts', 'quick'), [
    `out ${JSON.stringify({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: 'sess-quick' })}`,
    `out ${JSON.stringify({ type: 'result', is_error: false, result: 'quick answer' })}`,
  ].join('\n').concat('\n'));
  projectId = await createProject(phone, 'Flooded', folder);
  await session.start({ home: homeWithScriptedClaude(), extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['Flooded']);
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (phone) await disconnectPhone(phone);
});

describe('a flood of pairing requests', () => {
  it('leaves a phone prompt answered within seconds, and its log lines counted', async () => {
    for (let start = 0; start < FLOOD; start += 500) {
      const batch = writeBatch(phone.db);
      for (let n = start; n < start + 500; n += 1) batch.set(doc(pairingRequests()), { status: 'pending', deviceName: `Flood ${n}` });
      await batch.commit();
    }
    // The program has begun on the flood.
    await session.waitFor(() => session.execute('return document.querySelector("#dialog-overlay.open .pairing-code-display") !== null'), { timeoutMs: 60_000 });

    const sentAt = Date.now();
    const requestId = await sendMessage(phone, projectId, 'quick');
    const answer = await pollConversation(phone, projectId, (messages) => {
      const request = messages.find((message) => message.id === requestId);
      return messages.find((message) => message.role === 'assistant' && request?.time && message.time?.toMillis() >= request.time.toMillis());
    }, ANSWER_BOUND_MS);
    const answeredAfterMs = Date.now() - sentAt;
    const announcedByThen = await announced();
    console.log(`[flood] phone prompt answered after ${answeredAfterMs} ms; ${announcedByThen} of ${FLOOD} pairing codes announced by then`);
    expect(answer.text).toBe('quick answer');
    expect(announcedByThen).toBeLessThan(FLOOD);

    // The flood's log lines: the first ten, then one line that counts the rest.
    const logs = await session.waitFor(async () => {
      const lines = await projectLogs(session, projectId);
      return lines.some((line) => /^… and \d+ more$/.test(line)) ? lines : undefined;
    }, { timeoutMs: 120_000, intervalMs: 1000 });
    expect(logs.filter((line) => line.startsWith('Pairing request from: Flood '))).toHaveLength(10);
  }, 240_000);
});
