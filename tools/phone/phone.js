// Plays the mobile app against the local Firebase environment
// (tools/firebase/emulators.sh): signs in, lists the account's projects, writes
// requests, dividers, stop requests and attachments into a project's
// conversation, and follows the conversation until the desktop answers. It also
// creates projects, picks the model in the user's settings, and verifies an
// address with the code that the Authentication emulator keeps instead of mailing it;
// asks to pair and types the desktop's code, schedules prompts and sets up alerts.
import { randomUUID } from 'node:crypto';
import { deleteApp, initializeApp } from 'firebase/app';
import {
  applyActionCode,
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getAuth,
  signInWithEmailAndPassword,
} from 'firebase/auth';
import {
  collection as liveCollection,
  connectFirestoreEmulator as connectLiveEmulator,
  initializeFirestore,
  onSnapshot,
  orderBy as liveOrderBy,
  query as liveQuery,
  terminate as terminateLive,
} from 'firebase/firestore';
import {
  addDoc,
  collection,
  connectFirestoreEmulator,
  deleteField,
  doc,
  getDoc,
  getDocs,
  getFirestore,
  limit,
  orderBy,
  query,
  serverTimestamp,
  setDoc,
  terminate,
  Timestamp,
  updateDoc,
  where,
} from 'firebase/firestore/lite';
import { connectStorageEmulator, getStorage, ref, uploadBytes } from 'firebase/storage';

export const EMULATOR_PROJECT_ID = 'demo-velmo';
export const EMULATOR_STORAGE_BUCKET = 'demo-velmo.appspot.com';
const LOOPBACK = '127.0.0.1';
const PORTS = { auth: 9099, firestore: 8080, storage: 9199 };

// Each phone is its own Firebase app, so that several accounts can act side by side in one process.
// One-shot reads and writes go through Firestore Lite (plain requests); only following a
// conversation uses a listener, one per followed conversation, so that no state of it is
// missed between two questions asked of it.
export function connectPhone({ storageBucket = EMULATOR_STORAGE_BUCKET } = {}) {
  const app = initializeApp(
    { apiKey: 'demo-api-key', projectId: EMULATOR_PROJECT_ID, authDomain: `${EMULATOR_PROJECT_ID}.firebaseapp.com`, storageBucket },
    `phone-${randomUUID()}`,
  );
  const auth = getAuth(app);
  connectAuthEmulator(auth, `http://${LOOPBACK}:${PORTS.auth}`, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, LOOPBACK, PORTS.firestore);
  const liveDb = initializeFirestore(app, {});
  connectLiveEmulator(liveDb, LOOPBACK, PORTS.firestore);
  const storage = getStorage(app);
  connectStorageEmulator(storage, LOOPBACK, PORTS.storage);
  return { app, auth, db, liveDb, storage };
}

export async function disconnectPhone(phone) {
  await Promise.all([terminateLive(phone.liveDb), terminate(phone.db)]);
  await deleteApp(phone.app);
}

export async function signIn(phone, email, password) {
  return (await signInWithEmailAndPassword(phone.auth, email, password)).user;
}

export async function signUp(phone, email, password) {
  return (await createUserWithEmailAndPassword(phone.auth, email, password)).user;
}

// Applies the newest e-mail verification code that the Authentication emulator holds for the
// address (it keeps the codes instead of mailing them); no sign-in is needed.
export async function verifyEmail(phone, email) {
  const response = await fetch(`http://${LOOPBACK}:${PORTS.auth}/emulator/v1/projects/${EMULATOR_PROJECT_ID}/oobCodes`);
  if (!response.ok) throw new Error(`the Authentication emulator answered ${response.status}`);
  const { oobCodes = [] } = await response.json();
  const code = oobCodes.filter((entry) => entry.email === email && entry.requestType === 'VERIFY_EMAIL').at(-1);
  if (!code) throw new Error(`no verification mail was sent to ${email}: sign up in the window first`);
  await applyActionCode(phone.auth, code.oobCode);
}

function uidOf(phone) {
  const user = phone.auth.currentUser;
  if (!user) throw new Error('the phone is not signed in');
  return user.uid;
}

function messagesOf(phone, projectId) {
  return collection(phone.db, 'projects', projectId, 'messages');
}

function withId(snapshot) {
  return { id: snapshot.id, ...snapshot.data() };
}

export async function listProjects(phone) {
  const projects = query(collection(phone.db, 'projects'), where('userId', '==', uidOf(phone)));
  return (await getDocs(projects)).docs.map(withId);
}

// The account's desktop that was seen last, or null when it has none.
async function lastSeenDesktop(phone) {
  const desktops = collection(phone.db, 'users', uidOf(phone), 'desktops');
  const newest = await getDocs(query(desktops, orderBy('lastSeen', 'desc'), limit(1)));
  return newest.empty ? null : newest.docs[0].id;
}

// A new project as the mobile app creates it: served by the account's desktop that was seen last,
// or, when the account has none yet, by the first desktop that signs in (it adopts the project).
export async function addProject(phone, name, folder) {
  const project = { userId: uidOf(phone), name, path: folder, createdAt: serverTimestamp() };
  const desktopId = await lastSeenDesktop(phone);
  if (desktopId) project.desktopId = desktopId;
  const written = await addDoc(collection(phone.db, 'projects'), project);
  return { id: written.id, desktopId };
}

function settingsOf(phone) {
  return doc(phone.db, 'users', uidOf(phone), 'settings', 'desktop');
}

// Picks the model of project runs in the user's settings, as the mobile app does; every other
// member of the settings stays as it is.
export async function setModel(phone, modelId) {
  await setDoc(settingsOf(phone), { claude: { model: modelId } }, { merge: true });
}

// Takes the model out of the user's settings, so that runs use Claude Code's own default.
export async function removeModel(phone) {
  await setDoc(settingsOf(phone), { claude: { model: deleteField() } }, { merge: true });
}

// Resolves with the new message's id once the write is confirmed.
export async function sendMessage(phone, projectId, text) {
  const written = await addDoc(messagesOf(phone, projectId), { role: 'user', type: 'text', text, time: serverTimestamp() });
  return written.id;
}

export async function sendDivider(phone, projectId) {
  return (await addDoc(messagesOf(phone, projectId), { role: 'divider', time: serverTimestamp() })).id;
}

export async function requestStop(phone, projectId) {
  await updateDoc(doc(phone.db, 'projects', projectId), { stopRequested: true });
}

// Uploads the file under the account's own folder, then writes the message that names it.
export async function sendAttachment(phone, projectId, { fileName, bytes, contentType = 'application/octet-stream', text = '' }) {
  const storagePath = `users/${uidOf(phone)}/attachments/${projectId}/${Date.now()}-${fileName}`;
  await uploadBytes(ref(phone.storage, storagePath), bytes, { contentType });
  const written = await addDoc(messagesOf(phone, projectId), {
    role: 'user',
    type: contentType.startsWith('image/') ? 'image' : 'file',
    text,
    imageName: fileName,
    storagePath,
    time: serverTimestamp(),
  });
  return { id: written.id, storagePath };
}

export async function readMessages(phone, projectId) {
  return (await getDocs(query(messagesOf(phone, projectId), orderBy('time')))).docs.map(withId);
}

// Follows a project's conversation with one listener until stop(). `messages` is the
// conversation oldest first (null before the first snapshot); onChange sees it at every
// change; waitFor(decide) resolves with the first value other than undefined that
// decide(messages) returns, now or at a later change.
export function followConversation(phone, projectId, { onChange = () => {} } = {}) {
  const waiters = new Set();
  const conversation = { messages: null, error: null, waitFor, stop };

  function settle(waiter, outcome) {
    clearTimeout(waiter.timer);
    waiters.delete(waiter);
    outcome();
  }

  function check(waiter) {
    if (conversation.error) {
      settle(waiter, () => waiter.reject(conversation.error));
    } else if (conversation.messages !== null) {
      const decided = waiter.decide(conversation.messages);
      if (decided !== undefined) settle(waiter, () => waiter.resolve(decided));
    }
  }

  function waitFor(decide, { timeoutMs = 60_000 } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = { decide, resolve, reject };
      waiter.timer = setTimeout(
        () => settle(waiter, () => reject(new Error(`no awaited message in project ${projectId} within ${timeoutMs} ms`))),
        timeoutMs,
      );
      waiters.add(waiter);
      check(waiter);
    });
  }

  const unsubscribe = onSnapshot(
    liveQuery(liveCollection(phone.liveDb, 'projects', projectId, 'messages'), liveOrderBy('time')),
    (snapshot) => {
      conversation.messages = snapshot.docs.map(withId);
      onChange(conversation.messages);
      [...waiters].forEach(check);
    },
    (error) => {
      conversation.error = error;
      [...waiters].forEach(check);
    },
  );

  function stop() {
    unsubscribe();
    [...waiters].forEach((waiter) => settle(waiter, () => waiter.reject(new Error('stopped following the conversation'))));
  }

  return conversation;
}

function writtenAfter(message, request) {
  return message.time && request.time && message.time.toMillis() > request.time.toMillis();
}

// The desktop's answer (an assistant or error message) to the request with id
// `requestId` in a followed conversation; onStatus sees every state of the run's
// status message on the way.
export function waitForReply(conversation, requestId, { onStatus = () => {}, timeoutMs } = {}) {
  const seenStates = new Map();
  function reportStatus(status) {
    const state = JSON.stringify([status.text, status.steps, status.todos]);
    if (seenStates.get(status.id) === state) return;
    seenStates.set(status.id, state);
    onStatus(status);
  }
  return conversation.waitFor(
    (messages) => {
      const request = messages.find((m) => m.id === requestId);
      if (!request) return undefined;
      const later = messages.filter((m) => writtenAfter(m, request));
      later.filter((m) => m.role === 'status').forEach(reportStatus);
      return later.find((m) => m.role === 'assistant' || m.role === 'error');
    },
    { timeoutMs },
  );
}

// Asks to pair this phone with the account's desktops (all of them, unless `desktopId` names one).
// Resolves with the request's id.
export async function requestPairing(phone, { deviceName, os, desktopId } = {}) {
  const fields = { status: 'pending', enteredCode: null };
  if (deviceName !== undefined) fields.deviceName = deviceName;
  if (os !== undefined) fields.os = os;
  if (desktopId !== undefined) fields.desktopId = desktopId;
  return (await addDoc(collection(phone.db, 'users', uidOf(phone), 'pairingRequests'), fields)).id;
}

// The request as stored, or null once it is gone.
export async function readPairingRequest(phone, requestId) {
  const stored = await getDoc(doc(phone.db, 'users', uidOf(phone), 'pairingRequests', requestId));
  return stored.exists() ? stored.data() : null;
}

// Types a code as the user read it off the desktop; the status tells the desktop to check it.
export async function enterPairingCode(phone, requestId, code, status = 'submitted') {
  await updateDoc(doc(phone.db, 'users', uidOf(phone), 'pairingRequests', requestId), { enteredCode: code, status });
}

export async function listTrustedDevices(phone) {
  return (await getDocs(collection(phone.db, 'users', uidOf(phone), 'trustedDevices'))).docs.map(withId);
}

// A one-time prompt for the project, due from `scheduledAt` (a Date). Resolves with its id.
export async function addSchedule(phone, projectId, message, scheduledAt) {
  const schedule = await addDoc(collection(phone.db, 'projects', projectId, 'schedules'), {
    status: 'pending', scheduledAt: Timestamp.fromDate(scheduledAt), message,
  });
  return schedule.id;
}

export async function readSchedule(phone, projectId, scheduleId) {
  return (await getDoc(doc(phone.db, 'projects', projectId, 'schedules', scheduleId))).data();
}

// An alert of the account with the given AlertDoc fields (enabled unless they say otherwise).
export async function addAlert(phone, fields) {
  return (await addDoc(collection(phone.db, 'users', uidOf(phone), 'alerts'), { enabled: true, ...fields })).id;
}

export async function readAlert(phone, alertId) {
  return (await getDoc(doc(phone.db, 'users', uidOf(phone), 'alerts', alertId))).data();
}

// The alert's entries (prompt, answer or error), oldest first; entries whose time is still
// pending come last.
export async function readAlertMessages(phone, alertId) {
  const entries = await getDocs(query(collection(phone.db, 'users', uidOf(phone), 'alertMessages'), where('alertId', '==', alertId)));
  const millis = (entry) => entry.time?.toMillis() ?? Infinity;
  return entries.docs.map(withId).sort((a, b) => millis(a) - millis(b));
}
