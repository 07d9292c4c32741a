// Keeps this desktop's lastSeen fresh while the cloud is reachable, and notices
// when the PC goes offline and comes back.
import { serverTimestamp, updateDoc } from 'firebase/firestore';
import { setConnectionStatus } from '../foundation/screens.js';
import { desktopRef } from './desktop.js';
import { resubscribeAllProjects } from './projects-listener.js';

const HEARTBEAT_INTERVAL_MS = 10_000;
const PROBE_TIMEOUT_MS = 5_000;

export let isOffline = false;
let heartbeatTimer = null;

// The root of the Cloud Firestore endpoint the page talks to (the emulator in a
// local build); any answer at all counts as reachable.
function firestoreProbeUrl() {
  const emulator = import.meta.env.VITE_FIRESTORE_EMULATOR;
  return emulator ? `http://${emulator}/` : 'https://firestore.googleapis.com/';
}

async function probeOnline() {
  const controller = new AbortController();
  const timeout = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    await fetch(firestoreProbeUrl(), { mode: 'no-cors', credentials: 'omit', signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timeout);
  }
}

function wentOnline() {
  console.log('[heartbeat] back online — resubscribing all listeners');
  isOffline = false;
  setConnectionStatus(true);
  resubscribeAllProjects();
}

function wentOffline() {
  console.log('[heartbeat] went offline');
  isOffline = true;
  setConnectionStatus(false);
}

async function beat(timer, ref) {
  const online = await probeOnline();
  // A beat whose heartbeat was stopped while it probed (sign-out) acts no more.
  if (timer !== heartbeatTimer) return;
  console.log('[heartbeat] online:', online, 'wasOffline:', isOffline);
  if (online) {
    updateDoc(ref, { lastSeen: serverTimestamp(), isFocused: document.visibilityState === 'visible' }).catch(() => {});
    if (isOffline) wentOnline();
  } else if (!isOffline) {
    wentOffline();
  }
}

export function startHeartbeat(uid) {
  stopHeartbeat();
  isOffline = false;
  const ref = desktopRef(uid);
  console.log('[heartbeat] started for', uid);
  const timer = setInterval(() => beat(timer, ref), HEARTBEAT_INTERVAL_MS);
  heartbeatTimer = timer;
}

export function stopHeartbeat() {
  if (heartbeatTimer === null) return;
  clearInterval(heartbeatTimer);
  heartbeatTimer = null;
}
