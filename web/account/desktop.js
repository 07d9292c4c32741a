// This PC as one desktop of the user: its lasting id and its DesktopDoc.
import { doc, getDoc, serverTimestamp, setDoc, updateDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { invoke } from '../foundation/bridge.js';
import { storageKeys } from './storage-keys.js';
import { storedMillis, storedText } from '../foundation/stored-values.js';
import { noteServerTime } from '../foundation/server-clock.js';

export let localDesktopId = null;

// The server's time of this page's registration (null until the store has confirmed one): the
// phone may write requests from then on, also before a project's listener has its first answer.
export let registeredAt = null;

function settleDesktopId(id) {
  localDesktopId = id;
  localStorage.setItem(storageKeys.desktopId, id);
}

// At page load: the id kept in local storage, if any, until ensureDesktopId settles it.
export function loadStoredDesktopId() {
  localDesktopId = localStorage.getItem(storageKeys.desktopId) || null;
}

// The desktop id file wins over local storage; when the file cannot be used,
// the stored id (or a new one) serves this run.
export async function ensureDesktopId() {
  const fallbackId = localStorage.getItem(storageKeys.desktopId) || crypto.randomUUID();
  try {
    settleDesktopId(await invoke('get_or_create_desktop_id', { fallbackId }));
    return;
  } catch (error) {
    console.warn('[desktop] desktop id file unavailable:', error);
  }
  if (!localDesktopId) settleDesktopId(crypto.randomUUID());
}

export function desktopRef(uid) {
  return doc(db, 'users', uid, 'desktops', localDesktopId);
}

async function systemDescription() {
  const description = { os: 'unknown', name: 'Desktop' };
  try {
    const info = await invoke('get_system_info');
    if (typeof info?.os === 'string' && info.os) description.os = info.os;
    if (typeof info?.hostname === 'string' && info.hostname) description.name = info.hostname;
  } catch {
    // Without the system's answer the desktop goes by the defaults.
  }
  return description;
}

function showDesktopInSettings(storedName) {
  const idLine = document.getElementById('settings-desktop-id');
  if (idLine) idLine.textContent = `${localDesktopId.slice(0, 8)}...`;
  const nameField = document.getElementById('settings-desktop-name');
  if (nameField && storedName !== undefined) nameField.value = storedName;
}

// Creates the DesktopDoc or refreshes it; an existing document keeps its name,
// which the user may have chosen. Fails with the Firestore error.
export async function registerDesktop(uid) {
  const ref = desktopRef(uid);
  // The two reads do not depend on each other: neither waits for the other during start-up.
  const [existing, { os, name }] = await Promise.all([getDoc(ref), systemDescription()]);
  const writeStarted = Date.now();
  if (existing.exists()) await updateDoc(ref, { os, lastSeen: serverTimestamp() });
  else await setDoc(ref, { name, os, lastSeen: serverTimestamp(), createdAt: serverTimestamp() });
  const stored = await getDoc(ref);
  const lastSeen = stored.exists() ? stored.data().lastSeen : null;
  registeredAt = storedMillis(lastSeen) === null ? null : lastSeen;
  if (registeredAt) noteServerTime(registeredAt.toMillis(), writeStarted);
  // Another client may have stored any type as the name; one that is not text is no name.
  showDesktopInSettings(stored.exists() ? storedText(stored.data().name) || name : undefined);
}
