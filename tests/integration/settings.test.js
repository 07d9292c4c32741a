// @vitest-environment happy-dom
// The user's settings and the model list against the local emulators with the real SDK: what the
// phone changes in the settings document, the model list document in its shapes, and the account
// boundaries of sign-out and of a load that fails. The file works in an emulator project of its
// own, so that its model list never meets another file's.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { randomUUID } from 'node:crypto';
import { deleteApp, initializeApp } from 'firebase/app';
import { connectAuthEmulator, createUserWithEmailAndPassword, getAuth, signInWithEmailAndPassword, signOut } from 'firebase/auth';
import {
  connectFirestoreEmulator, disableNetwork, doc, enableNetwork, getDoc, getFirestore, setDoc, terminate,
} from 'firebase/firestore';
import { loadAccountPage, signedInClaudeHost, settle } from './account-page.js';
import { addProject, scriptedClaude } from './page-session.js';

const PROJECT_ID = 'demo-velmo-settings';
const FIRESTORE = 'http://127.0.0.1:8080';
const PASSWORD = 'password-123';
const claude = scriptedClaude(() => ({ events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
const byId = (id) => document.getElementById(id);

let page;
let phone;

// The mobile app: its own Firebase app, signed in to the account (made when it is new).
async function connectPhone(email) {
  const app = initializeApp({ apiKey: 'demo-api-key', projectId: PROJECT_ID }, `phone-${randomUUID()}`);
  const auth = getAuth(app);
  connectAuthEmulator(auth, 'http://127.0.0.1:9099', { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', 8080);
  await signInWithEmailAndPassword(auth, email, PASSWORD)
    .catch(() => createUserWithEmailAndPassword(auth, email, PASSWORD));
  return { app, db, uid: auth.currentUser.uid, settings: doc(db, 'users', auth.currentUser.uid, 'settings', 'desktop') };
}

async function disconnect(client) {
  await terminate(client.db);
  await deleteApp(client.app);
}

// The model list is maintained by the operators; the emulator's "owner" credential stands for them.
async function writeModelList(body) {
  const url = `${FIRESTORE}/v1/projects/${PROJECT_ID}/databases/(default)/documents/config/models`;
  const response = await fetch(url, {
    method: body ? 'PATCH' : 'DELETE',
    headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  expect(response.status).toBe(200);
}

const text = (value) => ({ stringValue: value });
const entry = (fields) => ({ mapValue: { fields } });
const modelsField = (values) => ({ fields: { models: { arrayValue: { values } } } });

async function signInAs(email) {
  const { auth } = page.firebase;
  const existing = await signInWithEmailAndPassword(auth, email, PASSWORD).catch(() => null);
  const user = existing?.user ?? (await createUserWithEmailAndPassword(auth, email, PASSWORD)).user;
  page.session.setCurrentUser(user);
  page.user = user;
  return user;
}

const storedSettings = async (uid) => (await getDoc(doc(page.firebase.db, 'users', uid, 'settings', 'desktop'))).data();
const offered = () => [...byId('settings-model').options].map((option) => option.value);
const buttonLabel = () => byId('model-toggle-btn').querySelector('.model-toggle-label').textContent;

beforeAll(async () => {
  page = await loadAccountPage(signedInClaudeHost(claude.commands), { VITE_FIREBASE_PROJECT_ID: PROJECT_ID });
  Object.assign(page, {
    settings: await import('../../web/settings/index.js'),
    store: await import('../../web/settings/store.js'),
    current: await import('../../web/settings/current-settings.js'),
    models: await import('../../web/settings/models.js'),
    settingsListener: await import('../../web/settings/settings-listener.js'),
    teardown: await import('../../web/account/teardown.js'),
    queue: await import('../../web/requests/queue.js'),
    runs: await import('../../web/requests/runs.js'),
  });
  (await import('../../web/conversation/index.js')).initConversationView();
  (await import('../../web/requests/index.js')).initRequests();
  page.settings.initSettings();
}, 60_000);

afterAll(async () => {
  page.teardown.teardownListeners();
  if (phone) await disconnect(phone);
});

describe('a model changed on the phone', () => {
  let uid;
  beforeAll(async () => {
    const email = `${randomUUID()}@example.com`;
    uid = (await signInAs(email)).uid;
    await page.store.loadSettings(uid);
    page.models.listenModels();
    page.settingsListener.listenSettingsModel();
    phone = await connectPhone(email);
  });

  it('is taken over by the select, the button and the next run, and the desktop writes nothing', async () => {
    await setDoc(phone.settings, { claude: { model: 'claude-opus-4-6', maxTurns: 4 } }, { merge: true });
    await settle(() => expect([byId('settings-model').value, buttonLabel()]).toEqual(['claude-opus-4-6', 'Opus']));
    expect(page.current.currentSettings.claude.maxTurns).toBe(0);
    const projectId = await addProject(page, 'models');
    page.queue.enqueueRequest(projectId, { text: 'hi', source: 'desktop' });
    await settle(() => expect(page.runs.runningProjects.has(projectId)).toBe(false));
    expect(claude.calls.at(-1).args.model).toBe('claude-opus-4-6');
    await new Promise((resolve) => setTimeout(resolve, 800));
    expect(await storedSettings(uid)).toEqual({ claude: { model: 'claude-opus-4-6', maxTurns: 4 } });
  });

  it('a removed claude group leaves no model: the button shows Auto', async () => {
    await setDoc(phone.settings, { ui: { language: '' } });
    await settle(() => expect([page.current.currentSettings.claude.model, buttonLabel()]).toEqual(['', 'Auto']));
    expect(byId('model-toggle-btn').className).toBe('model-toggle-btn');
  });

  it('a snapshot with the older model that arrives while a change waits for its save does not undo it', async () => {
    byId('model-toggle-btn').click();
    await setDoc(phone.settings, { notification: { workComplete: false } }, { merge: true });
    await settle(async () => expect((await storedSettings(uid)).claude?.model).toBe('claude-sonnet-4-6'));
    expect(page.current.currentSettings.claude.model).toBe('claude-sonnet-4-6');
    expect(buttonLabel()).toBe('Sonnet');
  });

  it.each([
    ['missing', null, ['', 'claude-sonnet-4-6', 'claude-opus-4-6', 'claude-haiku-4-5']],
    ['empty', modelsField([]), ['', 'claude-sonnet-4-6', 'claude-opus-4-6', 'claude-haiku-4-5']],
    ['malformed', { fields: { models: text('not a list') } }, ['', 'claude-sonnet-4-6', 'claude-opus-4-6', 'claude-haiku-4-5']],
    ['entries without ids', modelsField([entry({ label: text('No id') }), { integerValue: '3' }]),
      ['', 'claude-sonnet-4-6', 'claude-opus-4-6', 'claude-haiku-4-5']],
    ['two new models', modelsField([entry({ id: text('m-one'), label: text('One') }), entry({ id: text('m-two') })]), ['', 'm-one', 'm-two']],
  ])('config/models %s', async (_, body, expected) => {
    await writeModelList(body);
    await settle(() => expect(offered()).toEqual(expected));
  });
});

describe('sign-out and a failed load', () => {
  const alice = `${randomUUID()}@example.com`;
  const bob = `${randomUUID()}@example.com`;
  let aliceUid;
  let bobUid;

  // Bob's record comes from his phone, so that the page has never seen it.
  beforeAll(async () => {
    page.teardown.teardownListeners();
    const bobsPhone = await connectPhone(bob);
    bobUid = bobsPhone.uid;
    await setDoc(bobsPhone.settings, { claude: { systemPrompt: 'Bob stored', maxTurns: 2 }, ui: { fontSize: 'small' } });
    await disconnect(bobsPhone);
    aliceUid = (await signInAs(alice)).uid;
    await setDoc(doc(page.firebase.db, 'users', aliceUid, 'settings', 'desktop'), {
      claude: { systemPrompt: 'Alice only', permissionMode: true, model: 'claude-opus-4-6' },
    });
    await page.store.loadSettings(aliceUid);
  });

  it("Bob, offline at sign-in, runs nothing of Alice's and keeps his stored record", async () => {
    expect(page.current.runSettings()).toMatchObject({ systemPrompt: 'Alice only', skipPermissions: true });
    page.teardown.teardownListeners();
    await signOut(page.firebase.auth);
    await signInAs(bob);
    await disableNetwork(page.firebase.db);
    await page.store.loadSettings(bobUid);
    expect(page.current.runSettings()).toEqual({ model: '', maxTurns: 0, systemPrompt: '', skipPermissions: false });
    page.settingsListener.listenSettingsModel();

    byId('settings-max-turns').value = '6';
    byId('settings-max-turns').dispatchEvent(new Event('change'));
    await new Promise((resolve) => setTimeout(resolve, 700));
    await enableNetwork(page.firebase.db);

    await settle(() => expect(page.current.currentSettings.claude).toMatchObject({ systemPrompt: 'Bob stored', maxTurns: 6 }));
    expect(document.body.classList.contains('font-small')).toBe(true);
    await settle(async () => expect((await storedSettings(bobUid)).claude).toEqual({ systemPrompt: 'Bob stored', maxTurns: 6 }));
    expect((await storedSettings(bobUid)).ui).toEqual({ fontSize: 'small' });
    expect((await getDoc(doc(page.firebase.db, 'users', bobUid, 'settings', 'desktop'))).data().claude.permissionMode).toBeUndefined();
  });
});
