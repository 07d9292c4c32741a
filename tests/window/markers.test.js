// Claude's markers end to end in the real program: the phone's prompt is answered by the real
// Claude Code program (the stand-in API answers verbatim) with pin, history and e-mail markers;
// the program stores pins, history and the package, answers without the markers, lists the pins
// to Claude on the next request and shows them in the sheet; then the context remedies.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, addDoc, collection, deleteDoc, doc, getDoc, getDocs, serverTimestamp, setDoc } from 'firebase/firestore/lite';
import { getBytes, ref } from 'firebase/storage';
import { disconnectPhone, readMessages, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, phoneWithVerifiedAccount, pollConversation, projectLogs, realClaudeCode, scratchFolder, signInDesktop,
  startFakeApi,
  messagesAfter as after,
} from './desktop-support.js';

const session = new WindowSession();
const APK = Buffer.from([0x50, 0x4b, 0x03, 0x04, 7, 7, 7]);
let api;
let account;
let phone;
let folder;
let projectId;
let longId;

const readProject = async (id) => (await getDoc(doc(phone.db, 'projects', id))).data();
const replyTo = (id, requestId) => pollConversation(phone, id, (messages) => {
  const later = after(messages, requestId);
  const reply = later.find((m) => m.role === 'assistant' || m.role === 'error');
  return reply && !later.some((m) => m.role === 'status') ? reply : undefined;
}, 90_000);
const pinsStored = async () => (await getDocs(collection(phone.db, 'projects', projectId, 'pins'))).docs.map((pin) => pin.data());
const shownText = (id) => session.execute('return document.getElementById("conv-" + arguments[0]).textContent', id);
const answersShown = (id) => session.execute(
  'return [...document.querySelectorAll("#conv-" + arguments[0] + " .msg-assistant")].map((bubble) => bubble.textContent)', id);
const clickInPage = (selector) => session.execute('document.querySelector(arguments[0]).click()', selector);
const confirmDialog = () => clickInPage('#dialog-actions button:last-child');

beforeAll(async () => {
  api = await startFakeApi();
  account = await phoneWithVerifiedAccount();
  phone = account.phone;
  folder = scratchFolder('velmo-markers-project-');
  writeFileSync(path.join(folder, 'app-debug.apk'), APK);
  projectId = await createProject(phone, 'Markers', folder);
  longId = await createProject(phone, 'Long', scratchFolder('velmo-markers-long-'));
  // A history of 45,000 characters: the counter starts above the banner's threshold.
  await setDoc(doc(phone.db, 'projects', longId, 'messages', 'long'), {
    role: 'assistant', type: 'text', text: 'x'.repeat(45_000), time: new Timestamp(1_000_000, 0),
  });
  await session.start(realClaudeCode(api));
  await signInDesktop(session, account, ['Markers', 'Long']);
  await session.waitFor(async () => typeof (await readProject(projectId)).charCount === 'number');
  await session.waitFor(async () => (await readProject(longId)).charCount === 45_000);
}, 180_000);

afterAll(async () => {
  await session.stop();
  api?.child.kill('SIGTERM');
  if (phone) await disconnectPhone(phone);
});

describe('markers from the phone\'s request', () => {
  it('keeps pins, history, the package and the e-mail draft, and answers without the markers', async () => {
    const apk = path.join(folder, 'app-debug.apk');
    const answer = [
      'Here you go.',
      '<!-- PIN:NOTE: Use React 19 | Architecture decision -->',
      '<!-- PIN:LINK: https://github.com/velmo/app | repo -->',
      '<!-- PIN:VERSION: 1.2.3+45 | app -->',
      `<!-- PIN:BUILD: ${apk} | debug -->`,
      '<!-- HISTORY: {"type":"feature","summary":"Login page","description":"done"} -->',
      '<!-- EMAIL: {"to":"a@example.com","subject":"Release","body":"It is out."} -->',
    ].join('\n');
    const requestId = await sendMessage(phone, projectId, `VERBATIM ${answer}`);
    const reply = await replyTo(projectId, requestId);
    expect(reply).toMatchObject({
      role: 'assistant', text: 'Here you go.', emailData: { to: 'a@example.com', cc: '', subject: 'Release', body: 'It is out.' },
    });
    await session.waitFor(async () => (await pinsStored()).length === 4, { timeoutMs: 30_000 });
    const pins = await pinsStored();
    expect(pins.map(({ type, description, tag }) => [type, description, tag ?? null]).sort()).toEqual([
      ['BUILD', 'debug', null], ['LINK', 'repo', 'github'], ['NOTE', 'Architecture decision', null], ['VERSION', 'app', null],
    ]);
    const object = ref(phone.storage, `builds/${phone.auth.currentUser.uid}/${projectId}/debug.apk`);
    expect(Buffer.from(await getBytes(object))).toEqual(APK);
    expect(pins.find((pin) => pin.type === 'BUILD').content).toMatch(/^http:\/\/127\.0\.0\.1:9199\/.*debug\.apk.*token=/);
    const history = await getDocs(collection(phone.db, 'projects', projectId, 'history'));
    expect(history.docs.map((entry) => entry.data().summary)).toEqual(['Login page']);
    const shown = (await answersShown(projectId)).join('\n');
    expect(shown).toContain('Here you go.');
    expect(shown).not.toMatch(/PIN:|HISTORY:|EMAIL:|Use React 19/);
    expect(await projectLogs(session, projectId)).toEqual(expect.arrayContaining(['Uploading debug APK...', 'debug APK uploaded', '[History] Login page']));
  }, 150_000);

  it('shows the pins in the sheet, with the count, and deletes one from it', async () => {
    await clickInPage(`#tab-bar .tab[data-id="${projectId}"]`);
    const count = () => session.execute('return document.querySelector("#main-pins-sheet .pins-count").textContent');
    await session.waitFor(async () => (await count()) === '4');
    expect(await session.execute('return document.querySelector("#main-pins-btn .pins-badge").textContent')).toBe('4');
    await clickInPage('#main-pins-sheet .pin-group-header.note ~ .pin-group-items .pin-delete');
    await session.waitFor(async () => (await count()) === '3', { timeoutMs: 30_000 });
    // The sheet follows the page's own deletion at once; the store has it once the write arrives.
    await session.waitFor(async () => (await pinsStored()).length === 3, { timeoutMs: 30_000 });
    expect((await pinsStored()).map((pin) => pin.type).sort()).toEqual(['BUILD', 'LINK', 'VERSION']);
    expect(await projectLogs(session, projectId)).toContain('Pin deleted');
  }, 60_000);
});

describe('the main pins sheet belongs to the shown project', () => {
  const sheetFacts = () => session.execute(`
    const sheet = document.getElementById('main-pins-sheet');
    return {
      label: document.getElementById('main-header-label').textContent,
      visible: sheet.classList.contains('visible'),
      count: sheet.querySelector('.pins-count').textContent,
      items: [...sheet.querySelectorAll('.pin-item .pin-content')].map((item) => item.textContent),
      deletes: sheet.querySelectorAll('.pin-delete').length,
      chips: sheet.querySelectorAll('.pin-tag').length,
    };`);

  it('a project without pins shown after one with pins shows none of them and no way to delete them', async () => {
    await clickInPage(`#tab-bar .tab[data-id="${projectId}"]`);
    await session.waitFor(async () => (await sheetFacts()).count === '3');
    await clickInPage(`#tab-bar .tab[data-id="${longId}"]`);
    await clickInPage('#main-pins-btn');
    expect(await sheetFacts()).toEqual({ label: 'Long', visible: true, count: '0', items: [], deletes: 0, chips: 0 });
    await clickInPage('#main-pins-btn');
  }, 60_000);

  it('a LINK pin whose stored tag is "constructor" is drawn without a chip, and showing its project keeps working', async () => {
    const pins = collection(phone.db, 'projects', longId, 'pins');
    const pin = await addDoc(pins, { type: 'LINK', content: 'https://github.com/velmo/odd', description: '', tag: 'constructor', createdAt: serverTimestamp() });
    await clickInPage(`#tab-bar .tab[data-id="${longId}"]`);
    await session.waitFor(async () => (await sheetFacts()).count === '1');
    expect(await sheetFacts()).toMatchObject({ label: 'Long', items: ['https://github.com/velmo/odd'], deletes: 1, chips: 0 });
    await clickInPage(`#tab-bar .tab[data-id="${projectId}"]`);
    expect(await sheetFacts()).toMatchObject({ label: 'Markers', count: '3' });
    await clickInPage(`#tab-bar .tab[data-id="${longId}"]`);
    expect(await sheetFacts()).toMatchObject({ label: 'Long', count: '1' });
    await deleteDoc(pin);
    await session.waitFor(async () => (await sheetFacts()).count === '0');
  }, 60_000);
});

describe('context remedies', () => {
  const bannerShown = () => session.execute('return getComputedStyle(document.getElementById("compact-banner")).display');

  it('a long history shows the banner; its action runs "/compact" once', async () => {
    await clickInPage(`#tab-bar .tab[data-id="${longId}"]`);
    await session.waitFor(async () => (await bannerShown()) === 'flex');
    await clickInPage('#compact-banner-action');
    await session.waitFor(async () => (await projectLogs(session, longId)).includes('Compact command sent'));
    expect(await bannerShown()).toBe('none');
    const compact = await pollConversation(phone, longId, (messages) => messages.find((m) => m.role === 'user'));
    await replyTo(longId, compact.id);
    // Long enough for a second run of the same message to have shown itself.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const messages = await readMessages(phone, longId);
    expect(messages.filter((m) => m.role === 'user').map((m) => m.text)).toEqual(['/compact']);
    expect(after(messages, compact.id).filter((m) => m.role === 'assistant' || m.role === 'error')).toHaveLength(1);
  }, 150_000);

  it('the header\'s clear keeps the session; its reset forgets it, and only the reset line is left', async () => {
    await clickInPage(`#tab-bar .tab[data-id="${projectId}"]`);
    const sessionId = (await readProject(projectId)).sessionId;
    expect(sessionId).toMatch(/\S/);
    await clickInPage('#main-clear-btn');
    await confirmDialog();
    await session.waitFor(async () => (await projectLogs(session, projectId)).join() === 'Conversation cleared', { timeoutMs: 30_000 });
    expect((await readProject(projectId)).sessionId).toBe(sessionId);
    expect(await readMessages(phone, projectId)).toEqual([]);

    await sendMessage(phone, projectId, 'VERBATIM again');
    await pollConversation(phone, projectId, (messages) => (messages.some((m) => m.text === 'again') ? true : undefined), 90_000);
    await session.waitFor(async () => (await readProject(projectId)).processing === false);
    await clickInPage('#main-reset-btn');
    await confirmDialog();
    await session.waitFor(async () => (await projectLogs(session, projectId)).join() === 'Session reset — Claude will start fresh', { timeoutMs: 30_000 });
    expect((await readProject(projectId)).sessionId).toBeNull();
    expect(await readMessages(phone, projectId)).toEqual([]);
    expect(await shownText(projectId)).not.toContain('again');
  }, 150_000);

  // Claude Code keeps the system prompt that a session began with when it resumes that session, so
  // the pins reach Claude with the first request of a new session.
  it('lists the pins to Claude in the system prompt of the new session', async () => {
    const requestId = await sendMessage(phone, projectId, 'VERBATIM noted');
    expect((await replyTo(projectId, requestId)).text).toBe('noted');
    const systems = readFileSync(api.log, 'utf8').trim().split('\n').map((line) => JSON.stringify(JSON.parse(line).system ?? ''));
    expect(systems.at(-1)).toContain('Current pins for this project:');
    expect(systems.at(-1)).toContain('- [VERSION] 1.2.3+45 — app');
    expect(systems.at(-1)).toContain('- [LINK] https://github.com/velmo/app — repo');
    expect(systems.at(-1)).not.toContain('Use React 19 — Architecture decision');
  }, 120_000);
});
