// Pairing requests from the user's phones: the desktop shows a code, the phone writes what the user
// typed, and a match records the phone as a trusted device.
import { collection, doc, onSnapshot, serverTimestamp, setDoc, updateDoc, deleteDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { storedText } from '../foundation/stored-values.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { appendBurstLog } from '../conversation/log-bursts.js';
import { localDesktopId } from '../account/desktop.js';
import { CODE_LIFETIME_MS, MAX_ATTEMPTS, newCodeFor, pairingCodes } from './codes.js';
import { closePairingDialog, showPairingCodeDialog } from './dialog.js';
import { pairingRequestQueue } from './request-queue.js';
import { announceCode, isSettled, isUncomparable, markFailed } from './verdicts.js';

export const VERIFIED_REQUEST_LIFETIME_MS = 3000;

const nameOf = (data) => storedText(data.deviceName) || 'Mobile';
const osOf = (data) => storedText(data.os) || 'unknown';
// The phone cancels a request by giving it this status.
const CANCELLED = 'cancelled';
const hasEnded = (data) => data.status === 'verified' || data.status === CANCELLED;
const hasEnteredCode = (data) => data.enteredCode !== undefined && data.enteredCode !== null;
// An entry that this desktop has rejected waits for the other desktops; comparing it again would
// count one typed code twice.
const rejectedHere = (data) => data.rejectedBy?.[localDesktopId] === data.enteredCode;

export async function startPairing(uid, requestRef, requestId, data) {
  const name = nameOf(data);
  appendBurstLog('pairing-request', translate('log_pairing_request', { name }));
  const code = newCodeFor(requestId);
  let announced;
  try {
    announced = await announceCode(requestRef);
  } catch (error) {
    // The phone keeps waiting for codeReady; the code stays in memory for the next attempt.
    console.warn('[Pairing] Could not announce the code:', error);
    return;
  }
  if (!announced) {
    // Deleted while it was being handled: forgotten, like any deleted request.
    pairingCodes.delete(requestId);
    closePairingDialog(requestId);
    return;
  }
  showPairingCodeDialog(name, code, requestId);
}

async function pair(uid, requestRef, requestId, data) {
  const name = nameOf(data);
  await setDoc(doc(db, 'users', uid, 'trustedDevices', requestId), { deviceName: name, os: osOf(data), pairedAt: serverTimestamp() });
  await updateDoc(requestRef, { status: 'verified' });
  setTimeout(() => deleteDoc(requestRef).catch(() => {}), VERIFIED_REQUEST_LIFETIME_MS);
  pairingCodes.delete(requestId);
  console.log('[Pairing] Device paired successfully:', name);
  appendSystemLog(translate('log_device_paired', { name }));
  closePairingDialog();
}

async function renewExpiredCode(requestRef, requestId, data) {
  console.log('[Pairing] Code expired, regenerating...');
  const code = newCodeFor(requestId);
  const written = await markFailed(requestRef, data.enteredCode, { codeReady: true, codeCreatedAt: serverTimestamp() });
  // A request that another desktop has verified in the meantime needs no new code.
  if (written) showPairingCodeDialog(nameOf(data), code, requestId);
  else pairingCodes.delete(requestId);
}

async function compareEnteredCode(uid, requestRef, requestId, data) {
  const expected = pairingCodes.get(requestId);
  if (!expected || isUncomparable(data.enteredCode)) {
    await markFailed(requestRef, data.enteredCode);
    return;
  }
  console.log('[Pairing] Verifying code:', { expectedLength: expected.code.length, status: data.status, attempts: expected.attempts });
  if (expected.attempts >= MAX_ATTEMPTS) {
    console.log('[Pairing] Max attempts reached, invalidating code');
    pairingCodes.delete(requestId);
    await markFailed(requestRef, data.enteredCode, { codeReady: false });
    appendSystemLog('[Pairing] Code invalidated: too many failed attempts');
    return;
  }
  if (Date.now() - expected.createdAt > CODE_LIFETIME_MS) {
    await renewExpiredCode(requestRef, requestId, data);
    return;
  }
  // Compared as text: a number typed into the document never matches.
  if (data.enteredCode === expected.code) {
    await pair(uid, requestRef, requestId, data);
    return;
  }
  expected.attempts += 1;
  console.log(`[Pairing] Code mismatch (attempt ${expected.attempts}/${MAX_ATTEMPTS})`);
  await markFailed(requestRef, data.enteredCode);
}

export async function verifyPairingCode(uid, requestRef, requestId, data) {
  try {
    await compareEnteredCode(uid, requestRef, requestId, data);
  } catch (error) {
    console.error('[Pairing] Verification error:', error);
    await markFailed(requestRef, data.enteredCode).catch(() => {});
  }
}

// Resolves when the request's pairing or verification is done.
async function handleRequest(uid, request) {
  const data = request.data();
  if (data.desktopId && data.desktopId !== localDesktopId) return;
  const pending = data.status === 'pending';
  if (pending && data.codeReady !== true) {
    pairingCodes.delete(request.id);
    await startPairing(uid, request.ref, request.id, data);
  } else if (pending && !hasEnteredCode(data) && !pairingCodes.has(request.id)) {
    // The page was loaded again since the code was shown: the phone gets a new one.
    await startPairing(uid, request.ref, request.id, data);
  } else if (hasEnteredCode(data) && !isSettled(data.status) && !rejectedHere(data)) {
    await verifyPairingCode(uid, request.ref, request.id, data);
  }
}

// Returns the function that stops listening.
export function listenPairingRequests(uid) {
  const queue = pairingRequestQueue((request) => handleRequest(uid, request));
  const unsubscribe = onSnapshot(collection(db, 'users', uid, 'pairingRequests'), (snapshot) => {
    for (const change of snapshot.docChanges()) {
      if (change.type !== 'removed' && !hasEnded(change.doc.data())) {
        queue.put(change.doc);
      } else {
        // A request deleted, verified (here or through another desktop) or cancelled by the phone is
        // forgotten: no code, no dialog showing a dead one, no log line or write for it later.
        queue.drop(change.doc.id);
        pairingCodes.delete(change.doc.id);
        closePairingDialog(change.doc.id);
      }
    }
  });
  return () => {
    unsubscribe();
    queue.close();
  };
}
