// A member that the phone stored with a type the page cannot turn into text (a map holding its own
// `toString`) stops nothing in the real program: with such a desktop name the start sequence still
// serves the account's projects, and with such a pin the project's runs still get their system
// prompt, so the next prompt from the phone is answered.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { addDoc, collection, doc, serverTimestamp, setDoc } from 'firebase/firestore/lite';
import { disconnectPhone, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithScriptedClaude, messagesAfter, phoneWithVerifiedAccount, pollConversation, scratchFolder,
  signInDesktop,
} from './desktop-support.js';

const UNUSABLE_TEXT = { toString: 'x' };

const session = new WindowSession();
let phone;
let projectId;

beforeAll(async () => {
  const account = await phoneWithVerifiedAccount();
  phone = account.phone;
  const uid = phone.auth.currentUser.uid;
  const folder = scratchFolder('velmo-stored-');
  mkdirSync(path.join(folder, '.scripts'));
  writeFileSync(path.join(folder, '.scripts', 'quick'), [
    `out ${JSON.stringify({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: 'sess-quick' })}`,
    `out ${JSON.stringify({ type: 'result', is_error: false, result: 'quick answer' })}`,
  ].join('\n').concat('\n'));
  projectId = await createProject(phone, 'Stored', folder);
  await addDoc(collection(phone.db, 'projects', projectId, 'pins'), {
    type: 'NOTE', content: UNUSABLE_TEXT, description: UNUSABLE_TEXT, createdAt: serverTimestamp(),
  });
  // This desktop is known to the account already, under a name the page cannot show.
  const home = homeWithScriptedClaude();
  const desktopId = randomUUID();
  mkdirSync(path.join(home, '.local/share/com.velmo.desktop'), { recursive: true });
  writeFileSync(path.join(home, '.local/share/com.velmo.desktop/desktop-id'), desktopId);
  await setDoc(doc(phone.db, 'users', uid, 'desktops', desktopId), { name: UNUSABLE_TEXT, os: 'linux' });
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['Stored']);
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (phone) await disconnectPhone(phone);
});

describe('a desktop name and a pin stored as a map with its own toString', () => {
  it('leave the account served and the next phone prompt answered', async () => {
    expect(await session.execute('return document.getElementById("settings-desktop-name").value')).not.toBe('');
    const requestId = await sendMessage(phone, projectId, 'quick');
    const reply = await pollConversation(phone, projectId,
      (messages) => messagesAfter(messages, requestId).find((message) => ['assistant', 'error'].includes(message.role)), 60_000);
    expect(reply).toMatchObject({ role: 'assistant', text: 'quick answer' });
  }, 120_000);
});
