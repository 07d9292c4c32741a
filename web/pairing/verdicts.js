// What a desktop writes into a pairing request about its code: the announcement and the "failed"
// of an entered code. A request addressed to no desktop is answered by every desktop that shows a
// code for it (`codeDesktops`), and an entered code is meant for one of them. So a desktop whose
// code does not match only records its rejection (`rejectedBy`: desktop id -> the entry it
// rejected); the entry fails once every desktop showing a code has rejected that same entry. A
// "failed", which clears the entered code, can then never come before the desktop that the code
// was meant for has compared it. A desktop that shows a code but no longer answers (closed, cut
// off) would hold a wrong entry's answer back for good: a desktop that rejected an entry fails it
// itself when nobody has answered it within the grace time.
import { deleteField, runTransaction, serverTimestamp } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { localDesktopId } from '../account/desktop.js';
import { storedList, storedMap, storedTextOrNumber } from '../foundation/stored-values.js';

export const REJECTION_GRACE_MS = 10_000;

const GONE = 'gone';
const FAILED = 'failed';
const WAITING = 'waiting';

export const isSettled = (status) => status === 'verified' || status === 'failed';

// An entry that is neither text nor a number (a list, a map) matches no code and cannot be told
// from another such entry by comparing: it fails at once, without waiting for other desktops.
export const isUncomparable = (enteredCode) =>
  enteredCode !== null && enteredCode !== undefined && storedTextOrNumber(enteredCode) === undefined;

// Puts this desktop's code in force. A request seen fresh (`codeReady` not true) starts a new
// list of the desktops that show a code; the transaction keeps two desktops from losing each other.
// Resolves with false when the request is gone.
export function announceCode(requestRef) {
  return runTransaction(db, async (transaction) => {
    const current = await transaction.get(requestRef);
    if (!current.exists()) return false;
    const request = current.data();
    const others = request.codeReady === true ? storedList(request.codeDesktops).filter((id) => id !== localDesktopId) : [];
    transaction.update(requestRef, { codeReady: true, codeCreatedAt: serverTimestamp(), codeDesktops: [...others, localDesktopId] });
    return true;
  });
}

function failEntry(requestRef, enteredCode, fields, overdue) {
  return runTransaction(db, async (transaction) => {
    const current = await transaction.get(requestRef);
    // Another desktop's "verified" is never undone.
    if (!current.exists() || current.data().status === 'verified') return GONE;
    const request = current.data();
    if (!request.desktopId && !isUncomparable(request.enteredCode)) {
      // The phone has entered another code, or the entry is answered already.
      if (request.enteredCode !== enteredCode || isSettled(request.status)) return FAILED;
      const rejectedBy = { ...storedMap(request.rejectedBy), [localDesktopId]: enteredCode };
      const waitingFor = storedList(request.codeDesktops).filter((id) => rejectedBy[id] !== enteredCode);
      if (waitingFor.length > 0 && !overdue) {
        transaction.update(requestRef, { rejectedBy });
        return WAITING;
      }
    }
    transaction.update(requestRef, { status: 'failed', enteredCode: null, rejectedBy: deleteField(), ...fields });
    return FAILED;
  });
}

// Answers an entered code that this desktop cannot verify; `fields` go with the "failed".
// Resolves with false when the request is gone or verified: it needs no code from here any more.
export async function markFailed(requestRef, enteredCode, fields = {}) {
  const outcome = await failEntry(requestRef, enteredCode, fields, false);
  if (outcome === WAITING) {
    setTimeout(() => failEntry(requestRef, enteredCode, fields, true).catch(() => {}), REJECTION_GRACE_MS);
  }
  return outcome !== GONE;
}
