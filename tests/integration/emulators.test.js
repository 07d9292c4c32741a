// The local Firebase environment with the real SDK: the owner rules of
// firestore.rules and storage.rules as loaded into the emulators, the Storage
// stand-in's protocol, and the phone simulator's writes and reads.
import { readFile } from 'node:fs/promises';
import { randomBytes, randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { onLog } from 'firebase/app';
import {
  onSnapshot, orderBy as liveOrderBy, query as liveQuery, collection as liveCollection, doc as liveDoc,
} from 'firebase/firestore';
import {
  addDoc,
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocs,
  query,
  serverTimestamp,
  setDoc,
  setLogLevel,
  updateDoc,
  where,
  writeBatch,
} from 'firebase/firestore/lite';
import { deleteObject, getBytes, getDownloadURL, getMetadata, ref, uploadBytes, uploadBytesResumable } from 'firebase/storage';
import {
  connectPhone,
  disconnectPhone,
  followConversation,
  listProjects,
  requestStop,
  sendAttachment,
  sendDivider,
  sendMessage,
  signIn,
  signUp,
  waitForReply,
} from '../../tools/phone/phone.js';
import { OWNER_ROOTS } from '../../tools/firebase/storage-standin/rules.js';

const PROJECT_ID = 'demo-velmo';
const BUCKET = 'demo-velmo.appspot.com';
const FIRESTORE = 'http://127.0.0.1:8080';
const STORAGE = 'http://127.0.0.1:9199';
const PASSWORD = 'password-123';

// The refusals below are expected; the SDK would warn about each one.
setLogLevel('error');

const clients = {};
let ownerProjectId;

async function newAccount() {
  const client = connectPhone();
  await signUp(client, `${randomUUID()}@example.com`, PASSWORD);
  return client;
}

function uid(client) {
  return client.auth.currentUser.uid;
}

// The model list is maintained by the operators; the emulator's "owner" credential stands for them.
async function seedModelList() {
  const response = await fetch(`${FIRESTORE}/v1/projects/${PROJECT_ID}/databases/(default)/documents/config/models`, {
    method: 'PATCH',
    headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
    body: JSON.stringify({ fields: { models: { arrayValue: { values: [{ mapValue: { fields: { id: { stringValue: 'claude-x' } } } }] } } } }),
  });
  expect(response.status).toBe(200);
}

function createProject(client, fields = {}) {
  return addDoc(collection(client.db, 'projects'), {
    userId: uid(client),
    name: 'App',
    path: '/work/app',
    desktopId: 'desktop-1',
    createdAt: serverTimestamp(),
    ...fields,
  });
}

beforeAll(async () => {
  clients.owner = await newAccount();
  clients.other = await newAccount();
  clients.anonymous = connectPhone();
  await seedModelList();
  ownerProjectId = (await createProject(clients.owner)).id;
});

afterAll(async () => {
  await Promise.all(Object.values(clients).map(disconnectPhone));
});

describe('Firestore owner rules', () => {
  it('lets the owner create, list, read, update and delete its project and its conversation', async () => {
    const { owner } = clients;
    const project = await createProject(owner, { name: 'Scratch' });
    expect((await getDoc(project)).data().name).toBe('Scratch');
    await updateDoc(project, { processing: true, stopRequested: false, charCount: 12 });
    const message = await addDoc(collection(project, 'messages'), { role: 'user', type: 'text', text: 'hi', time: serverTimestamp() });
    expect((await getDoc(message)).data().text).toBe('hi');
    await addDoc(collection(project, 'pins'), { title: 'pin' });
    const mine = await getDocs(query(collection(owner.db, 'projects'), where('userId', '==', uid(owner))));
    expect(mine.docs.map((d) => d.id)).toEqual(expect.arrayContaining([project.id, ownerProjectId]));
    await deleteDoc(project);
    expect((await getDoc(doc(owner.db, 'projects', ownerProjectId))).exists()).toBe(true);
  });

  it('lets the owner keep its own documents under users/{uid} and every signed-in user read the model list', async () => {
    const { owner, other } = clients;
    const settings = doc(owner.db, 'users', uid(owner), 'settings', 'desktop');
    await setDoc(settings, { claude: { model: 'claude-x' } }, { merge: true });
    await setDoc(doc(owner.db, 'users', uid(owner), 'desktops', 'desktop-1'), { name: 'PC', os: 'linux' });
    expect((await getDoc(settings)).data().claude.model).toBe('claude-x');
    expect((await getDoc(doc(other.db, 'config', 'models'))).data().models).toEqual([{ id: 'claude-x' }]);
  });

  const refused = [
    ['another account reads the project', 'other', (c) => getDoc(doc(c.db, 'projects', ownerProjectId))],
    ['another account sets the stop flag', 'other', (c) => updateDoc(doc(c.db, 'projects', ownerProjectId), { stopRequested: true })],
    ['another account deletes the project', 'other', (c) => deleteDoc(doc(c.db, 'projects', ownerProjectId))],
    ['another account reads the conversation', 'other', (c) => getDocs(collection(c.db, 'projects', ownerProjectId, 'messages'))],
    ['another account writes a request', 'other', (c) => addDoc(collection(c.db, 'projects', ownerProjectId, 'messages'), { role: 'user', text: 'x' })],
    ['another account creates a project in the owner\'s name', 'other', (c) => createProject(c, { userId: uid(clients.owner) })],
    ['another account lists every project', 'other', (c) => getDocs(collection(c.db, 'projects'))],
    ['another account reads the owner\'s settings', 'other', (c) => getDoc(doc(c.db, 'users', uid(clients.owner), 'settings', 'desktop'))],
    ['another account writes a pairing request for the owner', 'other', (c) => setDoc(doc(c.db, 'users', uid(clients.owner), 'pairingRequests', 'r1'), { status: 'pending' })],
    ['the owner hands its project to another account', 'owner', (c) => updateDoc(doc(c.db, 'projects', ownerProjectId), { userId: uid(clients.other) })],
    ['a signed-in user changes the model list', 'owner', (c) => setDoc(doc(c.db, 'config', 'models'), { models: [] })],
    ['no account creates a project', 'anonymous', (c) => addDoc(collection(c.db, 'projects'), { userId: 'nobody', name: 'x' })],
    ['no account writes a request', 'anonymous', (c) => addDoc(collection(c.db, 'projects', ownerProjectId, 'messages'), { role: 'user', text: 'x' })],
    ['no account writes user documents', 'anonymous', (c) => setDoc(doc(c.db, 'users', 'nobody', 'settings', 'desktop'), { a: 1 })],
    ['no account reads the model list', 'anonymous', (c) => getDoc(doc(c.db, 'config', 'models'))],
  ];
  it.each(refused)('refuses: %s', async (_, who, operation) => {
    await expect(operation(clients[who])).rejects.toMatchObject({ code: 'permission-denied' });
  });
});

describe('Storage stand-in', () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 13, 10, 45, 45, 255]);

  it('uploads, describes, downloads (also by download URL) and deletes an owner\'s file', async () => {
    const { owner } = clients;
    const file = ref(owner.storage, `users/${uid(owner)}/attachments/${ownerProjectId}/photo.png`);
    await uploadBytes(file, bytes, { contentType: 'image/png' });
    const metadata = await getMetadata(file);
    expect(metadata).toMatchObject({ bucket: BUCKET, fullPath: file.fullPath, size: bytes.length, contentType: 'image/png' });
    expect(new Uint8Array(await getBytes(file))).toEqual(bytes);
    const url = await getDownloadURL(file);
    expect(url.startsWith(`${STORAGE}/v0/b/${BUCKET}/o/`)).toBe(true);
    const byUrl = await fetch(url);
    expect(new Uint8Array(await byUrl.arrayBuffer())).toEqual(bytes);
    await deleteObject(file);
    await expect(getBytes(file)).rejects.toMatchObject({ code: 'storage/object-not-found' });
    expect((await fetch(url)).ok).toBe(false);
  });

  it('takes a resumable upload sent in several chunks', async () => {
    const { owner } = clients;
    const apk = randomBytes(700 * 1024);
    const file = ref(owner.storage, `builds/${uid(owner)}/${ownerProjectId}/release.apk`);
    const task = uploadBytesResumable(file, apk, { contentType: 'application/vnd.android.package-archive' });
    const chunks = [];
    task.on('state_changed', (snapshot) => chunks.push(snapshot.bytesTransferred));
    await task;
    expect(new Set(chunks).size).toBeGreaterThan(2);
    expect(Buffer.from(await getBytes(file)).equals(apk)).toBe(true);
    expect((await getMetadata(file)).contentType).toBe('application/vnd.android.package-archive');
  });

  it('keeps another account and anonymous callers out of an owner\'s files', async () => {
    const { owner, other, anonymous } = clients;
    const path = `users/${uid(owner)}/attachments/${ownerProjectId}/secret.txt`;
    await uploadBytes(ref(owner.storage, path), bytes);
    const attempts = [
      () => getBytes(ref(other.storage, path)),
      () => getMetadata(ref(other.storage, path)),
      () => deleteObject(ref(other.storage, path)),
      () => uploadBytes(ref(other.storage, path), bytes),
      () => uploadBytesResumable(ref(other.storage, `builds/${uid(owner)}/p/debug.apk`), bytes),
      () => getBytes(ref(anonymous.storage, path)),
      () => uploadBytes(ref(anonymous.storage, `users/${uid(owner)}/x.txt`), bytes),
      () => uploadBytes(ref(owner.storage, `attachments/${uid(owner)}/x.txt`), bytes),
    ];
    for (const attempt of attempts) await expect(attempt()).rejects.toMatchObject({ code: 'storage/unauthorized' });
    expect(new Uint8Array(await getBytes(ref(owner.storage, path)))).toEqual(bytes);
  });

  function forgeToken(claims) {
    const now = Math.floor(Date.now() / 1000);
    const segment = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
    const payload = { aud: PROJECT_ID, iss: `https://securetoken.google.com/${PROJECT_ID}`, iat: now, exp: now + 3600, sub: uid(clients.owner), ...claims.payload };
    return `${segment({ alg: 'none', typ: 'JWT', ...claims.header })}.${segment(payload)}.`;
  }

  const badTokens = [
    ['expired', { payload: { exp: Math.floor(Date.now() / 1000) - 1 } }],
    ['issued for another project', { payload: { aud: 'other-project' } }],
    ['from another issuer', { payload: { iss: 'https://securetoken.google.com/other-project' } }],
    ['without a user', { payload: { sub: '' } }],
    ['claiming a signature the stand-in cannot check', { header: { alg: 'RS256' } }],
  ];
  it.each(badTokens)('answers 401 to a token %s', async (_, claims) => {
    const path = encodeURIComponent(`users/${uid(clients.owner)}/attachments/${ownerProjectId}/secret.txt`);
    const response = await fetch(`${STORAGE}/v0/b/${BUCKET}/o/${path}?alt=media`, {
      headers: { Authorization: `Firebase ${forgeToken(claims)}` },
    });
    expect(response.status).toBe(401);
  });

  it('lets the page, served from its own origin, send the SDK\'s headers and read the upload headers', async () => {
    const preflight = await fetch(`${STORAGE}/v0/b/${BUCKET}/o?name=x`, {
      method: 'OPTIONS',
      headers: { Origin: 'velmo://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,x-goog-upload-command' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('*');
    expect(preflight.headers.get('access-control-allow-headers')).toBe('authorization,x-goog-upload-command');
    const exposed = preflight.headers.get('access-control-expose-headers').split(/,\s*/);
    expect(exposed).toEqual(expect.arrayContaining(['X-Goog-Upload-URL', 'X-Goog-Upload-Status', 'X-Goog-Upload-Size-Received']));
  });

  it('enforces exactly the owner folders that storage.rules names', async () => {
    const rules = await readFile(new URL('../../tools/firebase/storage.rules', import.meta.url), 'utf8');
    const folders = [...rules.matchAll(/match \/(\w+)\/\{uid\}\/\{allPaths=\*\*\}/g)].map((m) => m[1]);
    expect(folders.sort()).toEqual([...OWNER_ROOTS].sort());
  });
});

describe('phone simulator', () => {
  // The phone and the desktop are two clients of one account.
  const phone = connectPhone();
  const desktop = connectPhone();
  let projectId;
  let conversation;

  beforeAll(async () => {
    const email = `${randomUUID()}@example.com`;
    await signUp(phone, email, PASSWORD);
    await signIn(desktop, email, PASSWORD);
    projectId = (await createProject(desktop)).id;
    conversation = followConversation(phone, projectId);
  });

  afterAll(async () => {
    conversation.stop();
    await Promise.all([disconnectPhone(phone), disconnectPhone(desktop)]);
  });

  const desktopMessages = () => collection(desktop.db, 'projects', projectId, 'messages');

  it('lists only the account\'s projects and writes requests, dividers and the stop flag the desktop reads', async () => {
    expect((await listProjects(phone)).map((p) => p.id)).toEqual([projectId]);
    const requestId = await sendMessage(phone, projectId, 'build it');
    await sendDivider(phone, projectId);
    await requestStop(phone, projectId);
    const messages = (await getDocs(desktopMessages())).docs.map((d) => ({ id: d.id, ...d.data() }));
    const request = messages.find((m) => m.id === requestId);
    expect(Object.keys(request).sort()).toEqual(['id', 'role', 'text', 'time', 'type']);
    expect(request).toMatchObject({ role: 'user', type: 'text', text: 'build it' });
    expect(messages.filter((m) => m.role === 'divider')).toHaveLength(1);
    expect((await getDoc(doc(desktop.db, 'projects', projectId))).data().stopRequested).toBe(true);
  });

  it('sends an attachment that the desktop fetches from the message\'s storagePath', async () => {
    const picture = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
    const { id, storagePath } = await sendAttachment(phone, projectId, { fileName: 'shot.png', bytes: picture, contentType: 'image/png', text: 'look' });
    const message = (await getDoc(doc(desktopMessages(), id))).data();
    expect(message).toMatchObject({ role: 'user', type: 'image', text: 'look', imageName: 'shot.png', storagePath });
    expect(new Uint8Array(await getBytes(ref(desktop.storage, storagePath)))).toEqual(picture);
  });

  it('follows a run: sees each state of the status message, then returns the answer written after the request', async () => {
    const statuses = [];
    let statusSeen = () => {};
    await addDoc(desktopMessages(), { role: 'assistant', type: 'text', text: 'an older answer', time: serverTimestamp() });
    const requestId = await sendMessage(phone, projectId, 'go');
    const reply = waitForReply(conversation, requestId, {
      onStatus: (status) => {
        statuses.push(status.steps.map((step) => step.text));
        statusSeen();
      },
    });
    const seen = (count) => new Promise((resolve) => {
      statusSeen = () => statuses.length >= count && resolve();
      statusSeen();
    });

    const status = await addDoc(desktopMessages(), { role: 'status', type: 'text', text: 'thinking', steps: [], time: serverTimestamp() });
    await seen(1);
    await updateDoc(status, { steps: [{ text: 'Read a.js', done: false }] });
    await seen(2);
    await deleteDoc(status);
    await addDoc(desktopMessages(), { role: 'assistant', type: 'text', text: 'done', model: '', time: serverTimestamp() });

    expect(await reply).toMatchObject({ role: 'assistant', text: 'done' });
    expect(statuses).toEqual([[], ['Read a.js']]);
  });
});

describe('Firestore emulator listen stream', () => {
  // Listeners that come and go while another client writes in bursts: the emulator
  // answers such a stream from several threads, which garbled it until the
  // listen-serializer agent made the answers take turns.
  it('stays intact while listeners come and go during bursts of writes', async () => {
    const { owner } = clients;
    const writer = connectPhone();
    const streamErrors = [];
    onLog((entry) => {
      if (/RPC 'Listen' stream .* error/.test(entry.message)) streamErrors.push(entry.message);
    }, { level: 'warn' });
    try {
      await signIn(writer, owner.auth.currentUser.email, PASSWORD);
      const projectId = (await createProject(owner)).id;
      const watched = liveQuery(liveCollection(owner.liveDb, 'projects', projectId, 'messages'), liveOrderBy('time'));
      for (let round = 0; round < 25; round += 1) {
        let sawBurst;
        const burstSeen = new Promise((resolve) => { sawBurst = resolve; });
        const unsubscribe = onSnapshot(watched, (snapshot) => snapshot.size >= 3 * (round + 1) && sawBurst());
        const burst = [1, 2, 3].map(() => addDoc(collection(writer.db, 'projects', projectId, 'messages'), { role: 'status', steps: [], time: serverTimestamp() }));
        await Promise.all((await Promise.all(burst)).map((written) => updateDoc(written, { steps: [{ text: 'step', done: false }] })));
        await burstSeen;
        unsubscribe();
      }
    } finally {
      onLog(null);
      await disconnectPhone(writer);
    }
    expect(streamErrors).toEqual([]);
  }, 120_000);

  // The write commits while the stream answers a slow new target of the same
  // client. The stream must not be marked in sync past the write before it is
  // announced: else the client takes the then absent document as deleted at
  // that later time and drops the write's announcement as outdated.
  it('announces a write to a watched absent document that commits while a slow target is answered', async () => {
    const { owner } = clients;
    const writer = connectPhone();
    const listeners = [];
    const until = (target, decide) => new Promise((resolve, reject) => {
      listeners.push(onSnapshot(target, (snapshot) => decide(snapshot) && resolve(), reject));
    });
    try {
      await signIn(writer, owner.auth.currentUser.email, PASSWORD);
      const projectId = (await createProject(owner)).id;
      // Enough messages that a query over them keeps the emulator busy answering it.
      for (let batch = 0; batch < 4; batch += 1) {
        const writes = writeBatch(writer.db);
        for (let i = 0; i < 500; i += 1) {
          writes.set(doc(collection(writer.db, 'projects', projectId, 'messages')), { role: 'status', steps: [], time: serverTimestamp() });
        }
        await writes.commit();
      }
      const settings = (name) => doc(writer.db, 'users', uid(owner), 'settings', name);
      const liveSettings = (name) => liveDoc(owner.liveDb, 'users', uid(owner), 'settings', name);
      const missed = [];
      for (let round = 0; round < 3; round += 1) {
        // Absent documents, each watched, then written one after another while the slow target is answered.
        const probes = Array.from({ length: 30 }, () => ({ name: `probe-${randomUUID()}`, latest: null }));
        await Promise.all(probes.map((probe) => until(liveSettings(probe.name), (snapshot) => {
          probe.latest = snapshot;
          return !snapshot.metadata.fromCache;
        })));
        let answered = false;
        const slowTarget = until(liveQuery(liveCollection(owner.liveDb, 'projects', projectId, 'messages'), liveOrderBy('time')), () => true)
          .then(() => { answered = true; });
        const written = [];
        for (const probe of probes) {
          if (answered) break;
          await setDoc(settings(probe.name), { round });
          written.push(probe);
        }
        await slowTarget;
        // A later write on the same stream: once it is seen, so is every write committed before it.
        const marker = `marker-${randomUUID()}`;
        const markerSeen = until(liveSettings(marker), (snapshot) => snapshot.exists());
        await setDoc(settings(marker), { round });
        await markerSeen;
        missed.push(...written.filter((probe) => !probe.latest.exists()).map((probe) => probe.name));
      }
      expect(missed).toEqual([]);
    } finally {
      listeners.forEach((stop) => stop());
      await disconnectPhone(writer);
    }
  }, 120_000);
});
