// @vitest-environment happy-dom
// A reload of the page while the phone writes to a project that the page serves. Each page is the
// page's own modules loaded afresh into one test document, whose session storage outlives them as a
// window's does; each serves the account's projects through the projects listener after its
// desktop registration, with a scripted Claude Code whose runs are held until the test ends.
import { afterAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { deleteApp } from 'firebase/app';
import { addDoc, collection, serverTimestamp } from 'firebase/firestore';
import { doc, getDoc } from 'firebase/firestore/lite';
import { getBytes, ref } from 'firebase/storage';
import {
  addProject as addPhoneProject, connectPhone, disconnectPhone, sendAttachment, sendMessage, signIn,
} from '../../tools/phone/phone.js';
import { startPage, scriptedClaude, conversationLines } from './page-session.js';
import { settle, quietly } from './account-page.js';

const RUNNING = 'running at the reload';
// The run that was going at the reload goes on in Claude Code: it never ends here; others answer.
const claude = scriptedClaude((args) => (args.prompt === RUNNING
  ? new Promise(() => {})
  : { events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
const runsOf = (text) => claude.calls.filter((call) => call.args.prompt === text).length;

let phone;

afterAll(async () => {
  if (phone) await disconnectPhone(phone);
});

// The start sequence's steps that lead to serving: the desktop id, the registration, the projects
// listener; resolves once the project's message listener has taken its first snapshot.
// `meanwhile` runs between the registration and the projects listener.
async function serve(page, projectId, meanwhile = async () => {}) {
  const uid = page.user.uid;
  await page.desktop.ensureDesktopId();
  await page.desktop.registerDesktop(uid);
  await meanwhile();
  const projects = await import('../../web/account/projects-listener.js');
  projects.startProjectsListener(uid);
  await settle(async () => expect((await getDoc(doc(phone.db, 'projects', projectId))).data().charCount).toBeTypeOf('number'));
}

async function newProject(page) {
  const project = await addDoc(collection(page.firebase.db, 'projects'), {
    userId: page.user.uid, name: 'reloaded', path: '/tmp', desktopId: page.desktop.localDesktopId, createdAt: serverTimestamp(),
  });
  return project.id;
}

// The page's document and modules go, and the Firebase app with them. Its listeners end as a page's
// do: without a word (here, their restart timers would outlive the app).
async function reload(page) {
  const projects = await import('../../web/account/projects-listener.js');
  projects.stopProjectsListener();
  projects.stopMessageListeners();
  for (const state of page.state.tabStates.values()) state.pinsUnsub?.();
  await deleteApp(page.firebase.firebaseApp);
  vi.resetModules();
}

describe('a reload of the page', () => {
  it('runs what the phone wrote meanwhile and what waited in the queue once, and nothing that had started or that this desktop wrote', async () => {
    const before = await startPage({ claude });
    await before.desktop.ensureDesktopId();
    phone = connectPhone();
    await signIn(phone, before.email, before.password);
    const id = await newProject(before);
    await serve(before, id);

    const cases = [
      { text: RUNNING, writer: 'phone', runs: 1 },
      { text: 'waiting in the queue at the reload', writer: 'phone', runs: 1 },
      { text: 'typed on this desktop before the reload', writer: 'desktop', runs: 0 },
      { text: 'written by the phone during the reload', writer: 'phone', runs: 1, duringReload: true },
    ];
    for (const { text, writer } of cases.filter((row) => !row.duringReload)) {
      if (writer === 'phone') {
        await sendMessage(phone, id, text);
        await settle(() => expect(conversationLines(before, id, '.msg-user')).toContain(text));
      } else {
        // The input bar draws the page's own prompt; the listener only takes note of it.
        await before.ownWrites.writeOwnUserMessage(id, { type: 'text', text });
        await quietly();
      }
    }
    expect(runsOf(RUNNING)).toBe(1);
    expect(runsOf('waiting in the queue at the reload')).toBe(0);

    await reload(before);
    for (const { text } of cases.filter((row) => row.duringReload)) await sendMessage(phone, id, text);
    const after = await startPage({ claude, account: { email: before.email, password: before.password } });
    await serve(after, id);

    await settle(() => expect(runsOf('written by the phone during the reload')).toBe(1), 30_000);
    await quietly();
    expect(cases.map(({ text }) => [text, runsOf(text)])).toEqual(cases.map(({ text, runs }) => [text, runs]));
    // The reloaded page shows each message once, its own among them.
    expect(conversationLines(after, id, '.msg-user').sort()).toEqual(cases.map(({ text }) => text).sort());
    await reload(after);
  }, 90_000);
});

describe('an attachment waiting in the queue at a reload', () => {
  it('is fetched again by the reloaded page and runs once, its Storage copy gone only then', async () => {
    const before = await startPage({ claude });
    await before.desktop.ensureDesktopId();
    await signIn(phone, before.email, before.password);
    const id = await newProject(before);
    await serve(before, id);
    const promptsOf = () => claude.calls.filter((call) => call.args.projectId === id).map((call) => call.args.prompt);
    await sendMessage(phone, id, RUNNING);
    await settle(() => expect(promptsOf()).toEqual([RUNNING]));
    const bytes = new Uint8Array([0xff, 0xd8, 0xff, 0, 1, 2]);
    const { storagePath } = await sendAttachment(phone, id, { fileName: 'photo.jpg', bytes, contentType: 'image/jpeg', text: 'queued at the reload' });
    await settle(() => expect(conversationLines(before, id, '.system-log').some((line) => line.endsWith('Image downloaded: photo.jpg'))).toBe(true));

    await reload(before);
    const after = await startPage({ claude, account: { email: before.email, password: before.password } });
    await serve(after, id);

    const attached = (prompt) => prompt.startsWith('사용자가 파일을 첨부했습니다: ') && prompt.endsWith('\n\nqueued at the reload');
    await settle(() => expect(promptsOf().filter(attached)).toHaveLength(1), 30_000);
    const localPath = promptsOf().find(attached).split('\n')[0].slice('사용자가 파일을 첨부했습니다: '.length);
    expect(new Uint8Array(readFileSync(localPath))).toEqual(bytes);
    await settle(() => expect(getBytes(ref(phone.storage, storagePath))).rejects.toThrow(/not.found|does not exist/i));
    await quietly();
    expect(promptsOf().filter(attached)).toHaveLength(1);
    await reload(after);
  }, 90_000);
});

describe('a sign-out', () => {
  it('forgets where the page was: signed in again, it runs what the phone writes from the new registration on, and only that', async () => {
    const page = await startPage({ claude });
    await page.desktop.ensureDesktopId();
    await signIn(phone, page.email, page.password);
    const id = await newProject(page);
    await serve(page, id);
    await sendMessage(phone, id, 'before the sign-out');
    await settle(() => expect(runsOf('before the sign-out')).toBe(1));

    (await import('../../web/account/teardown.js')).teardownListeners();
    const { signInWithEmailAndPassword, signOut } = await import('firebase/auth');
    await signOut(page.firebase.auth);
    await sendMessage(phone, id, 'written while signed out');
    await signInWithEmailAndPassword(page.firebase.auth, page.email, page.password);
    // Written once the desktop has registered again, before its projects listener has answered.
    await serve(page, id, () => sendMessage(phone, id, 'after signing in again'));

    await settle(() => expect(runsOf('after signing in again')).toBe(1));
    await quietly();
    expect(runsOf('written while signed out')).toBe(0);
    await reload(page);
  }, 90_000);
});

describe('a page that starts offline', () => {
  it('serves the projects of the server\'s first answer as those of the start: what the phone wrote since the registration runs, what came before does not', async () => {
    const page = await startPage({ claude });
    const uid = page.user.uid;
    await page.desktop.ensureDesktopId();
    await page.desktop.registerDesktop(uid);
    await signIn(phone, page.email, page.password);
    // Made by the phone, so that the page's cache does not hold it.
    const { id } = await addPhoneProject(phone, 'offline start', '/tmp');
    await sendMessage(phone, id, 'written before the registration');
    await page.desktop.registerDesktop(uid);
    await sendMessage(phone, id, 'written after the registration');
    const { disableNetwork, enableNetwork } = await import('firebase/firestore');
    await disableNetwork(page.firebase.db);
    (await import('../../web/account/projects-listener.js')).startProjectsListener(uid);
    // The projects listener's first answer comes from the empty cache.
    await quietly();
    await enableNetwork(page.firebase.db);

    await settle(() => expect(runsOf('written after the registration')).toBe(1));
    await quietly();
    expect(runsOf('written before the registration')).toBe(0);
    await reload(page);
  }, 90_000);
});
