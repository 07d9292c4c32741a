// @vitest-environment happy-dom
// What the page does with Claude's markers against the local emulators and the Storage stand-in,
// through the real Firebase SDK: pins kept one per VERSION and per build kind, package uploads
// (and the paths refused), pin commands, the pins listener, work history, and another account.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { collection, deleteDoc, doc, getDocs, query, orderBy } from 'firebase/firestore/lite';
import { getBytes, getMetadata, ref } from 'firebase/storage';
import { connectPhone, disconnectPhone, signIn, signUp } from '../../tools/phone/phone.js';
import { startPage, addProject, scriptedClaude, systemLogTexts } from './page-session.js';
import { settle } from './account-page.js';

// A test may answer package reads itself (to hold one open): a read it gives no answer for
// reads the file.
let heldRead = null;

// The native command's own refusals and answer, as the window test runs them for real.
function read_file_bytes({ path: file, folder: projectFolder }) {
  const held = heldRead?.({ path: file, folder: projectFolder });
  if (held) return held;
  const denied = ['.ssh', '.gnupg', '.aws', 'Keychain', '.credentials'].find((part) => file.includes(part));
  if (denied) throw `Access denied: cannot read from ${denied}`;
  return new Blob([readFileSync(file)]);
}

// A run whose answer carries a NOTE marker of 1 MB: more than a Firestore document may hold.
const HUGE_ANSWER = `Stored anyway.\n<!-- PIN:NOTE: ${'n'.repeat(1 << 20)} | too big -->`;
const claude = scriptedClaude((args) => (args.prompt === 'huge'
  ? { events: [{ event: { type: 'text', content: HUGE_ANSWER } }, { event: { type: 'result', is_error: false, text: HUGE_ANSWER } }] }
  : { events: [] }));
let page;
let phone;
let markers;
let folder;

beforeAll(async () => {
  claude.commands.read_file_bytes = read_file_bytes;
  page = await startPage({ claude });
  page.session.setCurrentUser(page.user);
  markers = {
    actions: await import('../../web/requests/marker-actions.js'),
    pins: await import('../../web/requests/pins.js'),
    listener: await import('../../web/requests/pins-listener.js'),
    parse: await import('../../web/requests/markers.js'),
  };
  phone = connectPhone();
  await signIn(phone, page.email, page.password);
  folder = mkdtempSync(path.join(tmpdir(), 'velmo-project-'));
});

afterAll(async () => {
  await disconnectPhone(phone);
});

async function pinsOf(projectId) {
  const snapshot = await getDocs(query(collection(phone.db, 'projects', projectId, 'pins'), orderBy('createdAt')));
  return snapshot.docs.map((pin) => ({ id: pin.id, ...pin.data() }));
}
const summary = (pins) => pins.map(({ type, content, description }) => [type, content, description]).sort();

// A fresh project whose run has just started (its marker keys emptied).
async function newRun(name) {
  const projectId = await addProject(page, name, folder);
  page.state.tabStates.get(projectId).processedPinKeys = new Set();
  return projectId;
}

// Acts on the markers of `text` as a run's text event does; the writes go on without waiting.
function act(projectId, text) {
  markers.actions.processMarkers(projectId, text);
}

const pinsSettle = (projectId, expected) => settle(async () => expect(summary(await pinsOf(projectId))).toEqual(expected));

describe('pins from markers', () => {
  it('keeps one VERSION pin: two markers of one run give one pin, a new version updates it and surplus ones go', async () => {
    const projectId = await newRun('versions');
    act(projectId, '<!-- PIN:VERSION: 1.0.0 | app --> <!-- PIN:VERSION: 1.0.1 | app -->');
    await pinsSettle(projectId, [['VERSION', '1.0.1', 'app']]);
    // Surplus pins written by another party: the next VERSION marker keeps only the first.
    const { addDoc, serverTimestamp } = await import('firebase/firestore/lite');
    await addDoc(collection(phone.db, 'projects', projectId, 'pins'), { type: 'VERSION', content: '0.9', description: '', createdAt: serverTimestamp() });
    page.state.tabStates.get(projectId).processedPinKeys = new Set();
    act(projectId, '<!-- PIN:VERSION: 1.0.1 | app -->');
    await settle(async () => expect(await pinsOf(projectId)).toHaveLength(1));
    act(projectId, '<!-- PIN:VERSION: 2.0.0 | app -->');
    await pinsSettle(projectId, [['VERSION', '2.0.0', 'app']]);
  });

  it('stores a NOTE once, in this run and in a later one', async () => {
    const projectId = await newRun('notes');
    act(projectId, '<!-- PIN:NOTE: Use React 19 | Architecture decision -->');
    act(projectId, '<!-- PIN:NOTE: Use React 19 | Architecture decision --> and again');
    await pinsSettle(projectId, [['NOTE', 'Use React 19', 'Architecture decision']]);
    page.state.tabStates.get(projectId).processedPinKeys = new Set();
    await markers.pins.savePin(projectId, markers.parse.parsePinMarkers('<!-- PIN:NOTE: Use React 19 | later -->')[0]);
    expect(summary(await pinsOf(projectId))).toEqual([['NOTE', 'Use React 19', 'Architecture decision']]);
  });

  it('uploads a package inside the folder, adds its BUILD pin, and updates it on the next build of that kind', async () => {
    const projectId = await newRun('builds');
    const apk = path.join(folder, 'app-release.apk');
    writeFileSync(apk, Buffer.from([0x50, 0x4b, 3, 4, 0, 255]));
    act(projectId, `<!-- PIN:BUILD: ${apk} | Release -->`);
    await settle(() => expect(systemLogTexts(page, projectId)).toContain('release APK uploaded'));
    const [first] = await pinsOf(projectId);
    expect([first.type, first.description]).toEqual(['BUILD', 'release']);
    const object = ref(phone.storage, `builds/${page.user.uid}/${projectId}/release.apk`);
    expect((await getMetadata(object)).contentType).toBe('application/vnd.android.package-archive');
    expect([...new Uint8Array(await getBytes(object))]).toEqual([0x50, 0x4b, 3, 4, 0, 255]);
    expect(systemLogTexts(page, projectId)).toEqual(expect.arrayContaining(['Uploading release APK...', 'release APK uploaded']));

    writeFileSync(apk, Buffer.from([1, 2, 3]));
    page.state.tabStates.get(projectId).processedPinKeys = new Set();
    await markers.pins.savePin(projectId, markers.parse.parsePinMarkers(`<!-- PIN:BUILD: ${apk} | release -->`)[0]);
    const pins = await pinsOf(projectId);
    expect(pins.map((pin) => [pin.id, pin.type, pin.description])).toEqual([[first.id, 'BUILD', 'release']]);
    expect([...new Uint8Array(await getBytes(object))]).toEqual([1, 2, 3]);
  });

  it('refuses package paths that are not an .apk inside the project folder, reading and uploading nothing', async () => {
    const projectId = await newRun('refusals');
    mkdirSync(path.join(folder, '.ssh'), { recursive: true });
    writeFileSync(path.join(folder, '.ssh', 'app.apk'), 'key');
    const outside = mkdtempSync(path.join(tmpdir(), 'velmo-outside-'));
    const cases = [
      [`app.apk`, 'Pin load failed: Build path is not absolute: app.apk'],
      [`${folder}/../x/app.apk`, `Pin load failed: Build path may not contain "." or ".." segments: ${folder}/../x/app.apk`],
      [`${outside}/app.apk`, `Pin load failed: Build path is outside the project folder: ${outside}/app.apk`],
      [`${folder}-other/app.apk`, `Pin load failed: Build path is outside the project folder: ${folder}-other/app.apk`],
      [`${folder}/notes.txt`, `Pin load failed: Build path does not end in .apk: ${folder}/notes.txt`],
      [`${folder}/x.apk | ../x`, 'Pin load failed: Invalid build kind: ../x'],
      [`${folder}/.ssh/app.apk`, 'Pin load failed: Access denied: cannot read from .ssh'],
    ];
    const readsBefore = page.bridge.calls.filter((call) => call.command === 'read_file_bytes').length;
    for (const [marker, log] of cases) {
      await markers.pins.savePin(projectId, markers.parse.parsePinMarkers(`<!-- PIN:BUILD: ${marker} -->`)[0]);
      expect(systemLogTexts(page, projectId).at(-1)).toBe(log);
    }
    const reads = page.bridge.calls.filter((call) => call.command === 'read_file_bytes').slice(readsBefore);
    expect(reads.map((call) => call.args.path)).toEqual([`${folder}/.ssh/app.apk`]);
    expect(await pinsOf(projectId)).toEqual([]);
  });
});

describe('a run with a marker too large to store', () => {
  it('logs the refused pin write and still stores the answer without the marker', async () => {
    const projectId = await newRun('huge');
    page.queue.enqueueRequest(projectId, { text: 'huge', source: 'desktop' });
    await settle(() => expect(systemLogTexts(page, projectId).some((line) => line.startsWith('Pin load failed: '))).toBe(true), 60_000);
    const answers = await settle(async () => {
      const stored = await getDocs(collection(phone.db, 'projects', projectId, 'messages'));
      const found = stored.docs.map((message) => message.data()).filter((message) => message.role === 'assistant');
      expect(found).toHaveLength(1);
      return found;
    }, 60_000);
    expect(answers[0].text).toBe('Stored anyway.');
    expect(await pinsOf(projectId)).toEqual([]);
  }, 90_000);
});

describe('the pins listener and pin commands', () => {
  it('delivers the pins oldest first into the view state, draws the shown project\'s sheet, and the commands delete by it', async () => {
    const projectId = await newRun('listened');
    const other = await newRun('not shown');
    page.tabs ??= await import('../../web/conversation/tabs.js');
    page.tabs.showProject(projectId);
    const stops = [markers.listener.listenPins(projectId), markers.listener.listenPins(other)];
    act(projectId, '<!-- PIN:NOTE: first --><!-- PIN:NOTE: second --><!-- PIN:LINK: https://github.com/a | repo -->');
    act(other, '<!-- PIN:FILE: a.js -->');
    const state = page.state.tabStates.get(projectId);
    await settle(() => expect(state.pins.map((pin) => pin.content)).toEqual(['first', 'second', 'https://github.com/a']));
    await settle(() => expect(page.state.tabStates.get(other).pins).toHaveLength(1));
    expect(state.pins[2].tag).toBe('github');
    expect(document.querySelector('#main-pins-sheet .pins-count').textContent).toBe('3');
    expect(document.querySelector('#main-pins-btn .pins-badge').textContent).toBe('3');

    act(projectId, '<!-- PIN_DELETE:second --> <!-- PIN_DELETE_ALL:LINK --> <!-- PIN_DELETE_ALL: NOTE -->');
    await settle(() => expect(state.pins.map((pin) => pin.content)).toEqual(['first']));
    await settle(() => expect(systemLogTexts(page, projectId).filter((line) => line === 'Pin deleted')).toHaveLength(2));
    expect(await pinsOf(other)).toHaveLength(1);
    stops.forEach((stop) => stop());
  });

  it('the sheet\'s delete removes the pin', async () => {
    const projectId = await newRun('sheet delete');
    await markers.pins.savePin(projectId, markers.parse.parsePinMarkers('<!-- PIN:NOTE: doomed -->')[0]);
    const [pin] = await pinsOf(projectId);
    await markers.pins.deletePin(projectId, pin.id);
    expect(await pinsOf(projectId)).toEqual([]);
    expect(systemLogTexts(page, projectId).at(-1)).toBe('Pin deleted');
  });
});

describe('history and access', () => {
  it('adds one history entry per new marker, with the title standing in for the summary', async () => {
    const projectId = await newRun('history');
    markers.actions.processMarkers(projectId, '<!-- HISTORY: {"type":"feature","title":"Login page"} --> <!-- HISTORY: {"summary":"no type"} -->');
    markers.actions.processMarkers(projectId, '<!-- HISTORY: {"type":"feature","title":"Login page"} -->');
    await settle(() => expect(systemLogTexts(page, projectId)).toContain('[History] Login page'));
    const entries = await getDocs(collection(phone.db, 'projects', projectId, 'history'));
    expect(entries.docs.map((entry) => [entry.data().type, entry.data().summary, entry.data().description])).toEqual([['feature', 'Login page', '']]);
    expect(entries.docs[0].data().createdAt).toBeTruthy();
  });

  it('another account may neither read nor write a project\'s pins, history or packages', async () => {
    const projectId = await newRun('private');
    await markers.pins.savePin(projectId, markers.parse.parsePinMarkers('<!-- PIN:NOTE: mine -->')[0]);
    const refused = { code: 'permission-denied' };
    const stranger = connectPhone();
    await signUp(stranger, `${Math.random().toString(36).slice(2)}@example.com`, 'password-123');
    const { addDoc } = await import('firebase/firestore/lite');
    await expect(getDocs(collection(stranger.db, 'projects', projectId, 'pins'))).rejects.toMatchObject(refused);
    await expect(addDoc(collection(stranger.db, 'projects', projectId, 'history'), { type: 'x' })).rejects.toMatchObject(refused);
    const [pin] = await pinsOf(projectId);
    await expect(deleteDoc(doc(stranger.db, 'projects', projectId, 'pins', pin.id))).rejects.toMatchObject(refused);
    await expect(getBytes(ref(stranger.storage, `builds/${page.user.uid}/${projectId}/release.apk`))).rejects.toThrow();
    await disconnectPhone(stranger);
  });
});

describe('package reads', () => {
  const readsOf = (apk) => page.bridge.calls.filter((call) => call.command === 'read_file_bytes' && call.args.path === apk);

  it('name the project folder, and one that never ends holds none of the project\'s other pin writes', async () => {
    const projectId = await newRun('endless read');
    const apk = path.join(folder, 'endless.apk');
    heldRead = () => new Promise(() => {});
    try {
      act(projectId, `<!-- PIN:BUILD: ${apk} --> <!-- PIN:VERSION: 3.0 --> <!-- PIN:NOTE: after the build -->`);
      await pinsSettle(projectId, [['NOTE', 'after the build', ''], ['VERSION', '3.0', '']]);
      expect(readsOf(apk).map((call) => call.args)).toEqual([{ path: apk, folder }]);
    } finally {
      heldRead = null;
    }
  });

  it('of two builds of one kind keep the package of the later marker, however long the earlier read takes', async () => {
    const projectId = await newRun('two builds');
    const [slow, fast] = ['slow.apk', 'fast.apk'].map((name) => path.join(folder, name));
    writeFileSync(fast, Buffer.from([2, 2]));
    let finishSlow;
    heldRead = ({ path: file }) => (file === slow ? new Promise((resolve) => { finishSlow = resolve; }) : undefined);
    try {
      const saves = [slow, fast].map((apk) => markers.pins.savePin(projectId, markers.parse.parsePinMarkers(`<!-- PIN:BUILD: ${apk} -->`)[0]));
      await settle(() => expect(finishSlow).toBeTypeOf('function'));
      finishSlow(new Blob([new Uint8Array([1, 1])]));
      await Promise.all(saves);
    } finally {
      heldRead = null;
    }
    const object = ref(phone.storage, `builds/${page.user.uid}/${projectId}/debug.apk`);
    expect([...new Uint8Array(await getBytes(object))]).toEqual([2, 2]);
    expect(summary(await pinsOf(projectId)).map(([type, , kind]) => [type, kind])).toEqual([['BUILD', 'debug']]);
  });

  // Last in the file: the page signs in as another account and back.
  it('drops a package whose read ends after another account signed in', async () => {
    const { signInWithEmailAndPassword, signOut } = await import('firebase/auth');
    const signInPage = async (email) => {
      await signOut(page.firebase.auth);
      const { user } = await signInWithEmailAndPassword(page.firebase.auth, email, page.password);
      page.session.setCurrentUser(user);
      return user;
    };
    const projectId = await newRun('account change');
    const apk = path.join(folder, 'late.apk');
    let finishRead;
    heldRead = () => new Promise((resolve) => { finishRead = resolve; });
    const other = connectPhone();
    const otherEmail = `${Math.random().toString(36).slice(2)}@example.com`;
    await signUp(other, otherEmail, page.password);
    try {
      const saving = markers.pins.savePin(projectId, markers.parse.parsePinMarkers(`<!-- PIN:BUILD: ${apk} -->`)[0]);
      await settle(() => expect(readsOf(apk)).toHaveLength(1));
      const otherUser = await signInPage(otherEmail);
      finishRead(new Blob([new Uint8Array([1, 2, 3])]));
      await saving;
      await expect(getBytes(ref(other.storage, `builds/${otherUser.uid}/${projectId}/debug.apk`))).rejects.toThrow();
      expect(systemLogTexts(page, projectId)).toEqual(['Uploading debug APK...']);
    } finally {
      heldRead = null;
      page.user = await signInPage(page.email);
      await disconnectPhone(other);
    }
    expect(await pinsOf(projectId)).toEqual([]);
  });
});
