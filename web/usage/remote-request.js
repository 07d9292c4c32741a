// The phone's request documents (usageRequest, updateRequest): which snapshot
// a desktop acts on, and the flag it clears afterwards. Each request time is
// acted on at most once per sign-in.
import { doc, onSnapshot, setDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { localDesktopId } from '../account/desktop.js';

export const settingsDoc = (uid, name) => doc(db, 'users', uid, 'settings', name);

// The request's time in milliseconds when this desktop should act on it now,
// else null. A request without a timestamp is never acted on.
export function acceptedRequestTime(snapshot, lastHandledAt) {
  if (!snapshot.exists()) return null;
  const request = snapshot.data();
  if (request.requested !== true) return null;
  if (request.desktopId && request.desktopId !== localDesktopId) return null;
  const at = typeof request.requestedAt?.toMillis === 'function' ? request.requestedAt.toMillis() : 0;
  return at > lastHandledAt ? at : null;
}

// Listens to users/{uid}/settings/{name} and runs `act(uid)` for each accepted
// request; the last handled time is set before the first wait, so further
// snapshots of the same request are passed over while it runs.
export function remoteRequestListener(name, act, logPrefix) {
  let lastHandledAt = 0;
  let unsubscribe = null;
  return {
    listen(uid) {
      unsubscribe?.();
      unsubscribe = onSnapshot(settingsDoc(uid, name), (snapshot) => {
        const at = acceptedRequestTime(snapshot, lastHandledAt);
        if (at === null) return;
        lastHandledAt = at;
        act(uid);
      }, (error) => console.error(`${logPrefix} request listener failed:`, error));
    },
    // Also forgets the last handled time: the next sign-in answers a pending request again.
    stop() {
      unsubscribe?.();
      unsubscribe = null;
      lastHandledAt = 0;
    },
  };
}

export async function clearRequestFlag(uid, name, logPrefix) {
  try {
    await setDoc(settingsDoc(uid, name), { requested: false }, { merge: true });
  } catch (error) {
    console.error(`${logPrefix} Failed to clear request flag:`, error);
  }
}
