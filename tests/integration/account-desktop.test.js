// @vitest-environment happy-dom
// This desktop's presence against the local Firestore with the page's own
// modules: registration, adoption of projects, the projects listener and the
// sign-out that empties the page.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { randomUUID } from 'node:crypto';
import { deleteApp, initializeApp } from 'firebase/app';
import {
  applyActionCode, connectAuthEmulator, createUserWithEmailAndPassword, getAuth, sendEmailVerification,
  signInWithEmailAndPassword, signOut,
} from 'firebase/auth';
import {
  addDoc, collection, connectFirestoreEmulator, deleteDoc, doc, getDoc, getDocs, initializeFirestore,
  serverTimestamp, setDoc, terminate, updateDoc,
} from 'firebase/firestore';
import { byId, loadAccountPage, newEmail, oobCodes, shownScreen, signedInClaudeHost, until } from './account-page.js';

const { watched } = vi.hoisted(() => ({ watched: [] }));
// The message and pins listeners are stood in for; the projects listener opens and stops them.
vi.mock('../../web/requests/listener.js', () => {
  const open = (kind) => (projectId, from) => {
    const listener = { kind, projectId, from, stopped: false };
    watched.push(listener);
    return () => { listener.stopped = true; };
  };
  return { listenToProject: open('messages'), listenPins: open('pins') };
});

const PASSWORD = 'velmo-pass1';
const host = signedInClaudeHost();
const phones = [];
let page;
const queued = [];

async function verifiedAccount() {
  const email = newEmail();
  const { auth } = page.firebase;
  const { user } = await createUserWithEmailAndPassword(auth, email, PASSWORD);
  await sendEmailVerification(user);
  const [mail] = await oobCodes(email, 'VERIFY_EMAIL');
  await applyActionCode(auth, mail.oobCode);
  await signOut(auth);
  await until(() => shownScreen() === 'login-section');
  return email;
}

// The mobile app of the same account: a Firebase app of its own beside the page's.
async function phoneOf(email) {
  const app = initializeApp({ ...page.firebase.firebaseConfig }, `phone-${randomUUID()}`);
  const phone = { app, auth: getAuth(app), db: initializeFirestore(app, {}) };
  connectAuthEmulator(phone.auth, 'http://127.0.0.1:9099', { disableWarnings: true });
  connectFirestoreEmulator(phone.db, '127.0.0.1', 8080);
  phones.push(phone);
  await signInWithEmailAndPassword(phone.auth, email, PASSWORD);
  return phone;
}

async function signInToDashboard(email) {
  byId('listener-text').textContent = '';
  await signInWithEmailAndPassword(page.firebase.auth, email, PASSWORD);
  await until(() => byId('listener-text').textContent.startsWith('Listening'));
  return page.session.currentUser.uid;
}

async function signOutOfPage() {
  await page.signOut.signOutAccount();
  await until(() => shownScreen() === 'login-section');
}

function addProject(phone, fields) {
  return addDoc(collection(phone.db, 'projects'), {
    userId: phone.auth.currentUser.uid, name: 'Project', path: '', createdAt: serverTimestamp(), ...fields,
  });
}

const desktopDoc = (uid, id = page.desktop.localDesktopId) => doc(page.firebase.db, 'users', uid, 'desktops', id);
const registry = () => [...page.state.projectRegistry.entries()].map(([id, entry]) => [id, entry.name, entry.path]);
const tabs = () => [...document.querySelectorAll('#tab-bar .tab')].map((tab) => tab.dataset.id).sort();
const listening = (kind) => watched.filter((l) => l.kind === kind && !l.stopped).map((l) => l.projectId).sort();
const opened = (kind, projectId) => watched.filter((l) => l.kind === kind && l.projectId === projectId);

beforeAll(async () => {
  localStorage.setItem('velmo_onboarding_done', 'true');
  page = await loadAccountPage(host);
  page.hooks.installAccountHooks({
    enqueueRequest: (projectId, item) => queued.push({ projectId, item }),
    claudeMdSetupPrompt: () => 'Write the velmo rules into CLAUDE.md.',
  });
  // The settings panel's desktop fields, drawn by the settings panel.
  byId('settings-panel').append(
    Object.assign(document.createElement('span'), { id: 'settings-desktop-id' }),
    Object.assign(document.createElement('input'), { id: 'settings-desktop-name' }),
  );
  page.account.registerAuthStateHandler();
  await until(() => byId('firebase-text').textContent === 'Disconnected');
});

afterAll(async () => {
  await signOut(page.firebase.auth);
  await Promise.all(phones.map(async (phone) => {
    await terminate(phone.db);
    await deleteApp(phone.app);
  }));
});

describe('desktop registration', () => {
  let email;
  let uid;

  it('creates the desktop document at the first start, with the host name and server times', async () => {
    email = await verifiedAccount();
    const before = Date.now();
    uid = await signInToDashboard(email);
    expect(page.desktop.localDesktopId).toBe(localStorage.getItem('velmo_desktop_id'));
    expect(page.bridge.argsOf('get_or_create_desktop_id')).toEqual([{ fallbackId: page.desktop.localDesktopId }]);
    const desktop = (await getDoc(desktopDoc(uid))).data();
    expect(desktop).toEqual({ name: 'test-host', os: 'linux', lastSeen: expect.anything(), createdAt: expect.anything() });
    expect(desktop.createdAt.toMillis()).toBe(desktop.lastSeen.toMillis());
    expect(Math.abs(desktop.createdAt.toMillis() - before)).toBeLessThan(60_000);
    expect(byId('settings-desktop-id').textContent).toBe(`${page.desktop.localDesktopId.slice(0, 8)}...`);
    expect(byId('settings-desktop-name').value).toBe('test-host');
  });

  it('refreshes only os and lastSeen at the next start, keeping a name the user chose', async () => {
    const first = (await getDoc(desktopDoc(uid))).data();
    await updateDoc(desktopDoc(uid), { name: 'Studio PC' });
    await signOutOfPage();
    host.get_system_info = () => ({ os: 'macos', hostname: 'renamed-host' });
    await signInToDashboard(email);
    const again = (await getDoc(desktopDoc(uid))).data();
    expect(again).toEqual({ ...first, name: 'Studio PC', os: 'macos', lastSeen: expect.anything() });
    expect(again.lastSeen.toMillis()).toBeGreaterThan(first.lastSeen.toMillis());
    expect(byId('settings-desktop-name').value).toBe('Studio PC');
  });

  it('names a new desktop "Desktop" on "unknown" when the system cannot say', async () => {
    host.get_system_info = () => { throw 'hostname failed'; };
    localStorage.removeItem('velmo_desktop_id');
    await page.desktop.ensureDesktopId();
    await page.desktop.registerDesktop(uid);
    expect((await getDoc(desktopDoc(uid))).data()).toMatchObject({ name: 'Desktop', os: 'unknown' });
    host.get_system_info = signedInClaudeHost().get_system_info;
    await signOutOfPage();
  });
});

describe('adoption', () => {
  it('takes the projects without a desktop or whose desktop is gone, and leaves the others alone', async () => {
    const email = await verifiedAccount();
    const phone = await phoneOf(email);
    const uid = phone.auth.currentUser.uid;
    await setDoc(doc(phone.db, 'users', uid, 'desktops', 'other-desk'), { name: 'Laptop', os: 'windows' });
    const projects = {
      none: await addProject(phone, { name: 'none', path: '/w/none' }),
      empty: await addProject(phone, { name: 'empty', path: '/w/empty', desktopId: '' }),
      gone: await addProject(phone, { name: 'gone', path: '/w/gone', desktopId: 'gone-desk' }),
      other: await addProject(phone, { name: 'other', path: '/w/other', desktopId: 'other-desk' }),
    };
    const stranger = await phoneOf(await verifiedAccount());
    const strangers = await addProject(stranger, { name: 'theirs', path: '/w/theirs' });

    await signInToDashboard(email);
    await until(() => page.state.projectRegistry.size === 3);
    const desktopOf = async (ref) => (await getDoc(ref)).data().desktopId;
    const here = page.desktop.localDesktopId;
    expect(await Promise.all(Object.values(projects).map(desktopOf))).toEqual([here, here, here, 'other-desk']);
    expect(await desktopOf(doc(stranger.db, 'projects', strangers.id))).toBeUndefined();
    expect(registry().map(([, name]) => name).sort()).toEqual(['empty', 'gone', 'none']);
    await signOutOfPage();
  });
});

describe('the projects listener', () => {
  let phone;
  let ids;

  beforeAll(async () => {
    const email = await verifiedAccount();
    phone = await phoneOf(email);
    await signInToDashboard(email);
    expect(byId('listener-text').textContent).toBe('Listening (0)');
  });

  it('serves added projects: registry, tabs, a message and pins listener for each with a folder, leftovers cleared', async () => {
    localStorage.setItem('velmo_claudemd_pending', 'true');
    const here = page.desktop.localDesktopId;
    // A run interrupted by a crash left its status message; the project comes into view with it.
    const crashed = await addProject(phone, { name: 'Crashed', path: '/w/crashed', desktopId: 'elsewhere', processing: true, stopRequested: true });
    await addDoc(collection(crashed, 'messages'), { role: 'status', type: 'text', text: 'working', time: serverTimestamp() });
    await addDoc(collection(crashed, 'messages'), { role: 'user', type: 'text', text: 'keep me', time: serverTimestamp() });
    await updateDoc(crashed, { desktopId: here });
    const notes = await addProject(phone, { name: 'Notes', desktopId: here });
    const app = await addProject(phone, { name: 'App', path: '/w/app', desktopId: here });
    ids = { crashed: crashed.id, notes: notes.id, app: app.id };

    await until(() => byId('listener-text').textContent === 'Listening (3)' && page.state.projectRegistry.size === 3);
    expect(registry().sort()).toEqual([
      [ids.app, 'App', '/w/app'], [ids.crashed, 'Crashed', '/w/crashed'], [ids.notes, 'Notes', ''],
    ].sort());
    expect(tabs()).toEqual(Object.values(ids).sort());
    expect(listening('messages')).toEqual([ids.app, ids.crashed].sort());
    expect(listening('pins')).toEqual([ids.app, ids.crashed].sort());
    expect(page.state.tabStates.get(ids.app).conversationEl.textContent).toContain('Watching: App');
    expect(page.state.activeProjectId).not.toBeNull();

    await until(async () => (await getDoc(crashed)).data().processing === false);
    expect((await getDoc(crashed)).data().stopRequested).toBe(false);
    const left = await getDocs(collection(crashed, 'messages'));
    expect(left.docs.map((m) => m.data().role)).not.toContain('status');
    expect(left.docs.map((m) => m.data().text)).toContain('keep me');
  });

  it('starts the CLAUDE.md run once, on the first project with a folder', async () => {
    const setupText = 'Applying velmo rules to Claude Code...';
    await until(() => queued.length === 1);
    const [{ projectId, item }] = queued;
    expect([ids.crashed, ids.app]).toContain(projectId);
    expect(item).toEqual({ text: 'Write the velmo rules into CLAUDE.md.', source: 'mobile' });
    expect(localStorage.getItem('velmo_claudemd_pending')).toBeNull();
    expect(page.state.tabStates.get(projectId).conversationEl.textContent).toContain('Auto-setup: CLAUDE.md generation started');
    for (const id of [ids.crashed, ids.app]) {
      const texts = (await getDocs(collection(phone.db, 'projects', id, 'messages'))).docs.map((m) => m.data().text);
      expect(texts.filter((text) => text === setupText)).toHaveLength(id === projectId ? 1 : 0);
    }
    // The status line is the page's own write, recognised by its document id.
    const written = (await getDocs(collection(phone.db, 'projects', projectId, 'messages'))).docs
      .find((message) => message.data().text === setupText);
    expect(page.ownWrites.isOwnWrite(projectId, written.id)).toBe(true);
  });

  it('follows changes: a folder set later opens the listener, a rename only updates the registry', async () => {
    await updateDoc(doc(phone.db, 'projects', ids.notes), { path: '/w/notes' });
    await updateDoc(doc(phone.db, 'projects', ids.app), { name: 'App 2' });
    await until(() => page.state.projectRegistry.get(ids.app).name === 'App 2' && listening('messages').length === 3);
    expect(opened('messages', ids.notes)).toHaveLength(1);
    expect(opened('messages', ids.app)).toHaveLength(1);
    expect(document.querySelector(`#tab-bar .tab[data-id="${ids.app}"] .tab-label`).textContent).toBe('App 2');
  });

  it('drops a project that moves to another desktop or is deleted: listeners, registry entry and tab', async () => {
    await updateDoc(doc(phone.db, 'projects', ids.app), { desktopId: 'other-desk' });
    await deleteDoc(doc(phone.db, 'projects', ids.crashed));
    await until(() => page.state.projectRegistry.size === 1);
    expect(registry()).toEqual([[ids.notes, 'Notes', '/w/notes']]);
    expect(listening('messages')).toEqual([ids.notes]);
    expect(listening('pins')).toEqual([ids.notes]);
    expect(tabs()).toEqual([ids.notes]);
    expect([...page.state.tabStates.keys()]).toEqual([ids.notes]);
    expect(page.state.activeProjectId).toBe(ids.notes);
    expect(byId('listener-text').textContent).toBe('Listening (1)');
  });

  it('empties every per-project map at sign-out and stops following the projects', async () => {
    await signOutOfPage();
    expect(page.state.projectRegistry.size).toBe(0);
    expect(page.state.tabStates.size).toBe(0);
    expect(tabs()).toEqual([]);
    expect(listening('messages')).toEqual([]);
    expect(listening('pins')).toEqual([]);
    const { messageListeners } = await import('../../web/account/projects-listener.js');
    expect(messageListeners.size).toBe(0);
    await addProject(phone, { name: 'Late', path: '/w/late', desktopId: page.desktop.localDesktopId });
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(page.state.projectRegistry.size).toBe(0);
  });

  it('starts the next account with only its own projects', async () => {
    const email = await verifiedAccount();
    const other = await phoneOf(email);
    const own = await addProject(other, { name: 'Own', path: '/w/own' });
    await signInToDashboard(email);
    await until(() => page.state.projectRegistry.size === 1);
    expect(registry()).toEqual([[own.id, 'Own', '/w/own']]);
    expect(tabs()).toEqual([own.id]);
    await signOutOfPage();
  });

  it('gives the projects served at the start the server time of the registration, from which the phone\'s requests run; a project served later gets none', async () => {
    const email = await verifiedAccount();
    const other = await phoneOf(email);
    const atStart = await addProject(other, { name: 'At start', path: '/w/start' });
    const uid = await signInToDashboard(email);
    await until(() => opened('messages', atStart.id).length === 1);
    // A new desktop document is created with both times from the registration's one write.
    expect(opened('messages', atStart.id)[0].from.lastProcessed.toMillis()).toBe((await getDoc(desktopDoc(uid))).data().createdAt.toMillis());

    const later = await addProject(other, { name: 'Later', path: '/w/later', desktopId: page.desktop.localDesktopId });
    await until(() => opened('messages', later.id).length === 1);
    expect(opened('messages', later.id)[0].from).toBeNull();
    await signOutOfPage();
  });
});
