// The phone's request documents (usageRequest, updateRequest): which snapshot
// a desktop acts on, and the flag it clears afterwards. Each request time is
// acted on at most once per sign-in.
import { doc, onSnapshot, setDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { localDesktopId } from '../account/desktop.js';
import { storedMillis } from '../foundation/stored-values.js';

export const settingsDoc = (uid, name) => doc(db, 'users', uid, 'settings', name);

// What a listener has handled: `mark`, the time a new request must pass, and `at`, the exact time
// of the last request it acted on. A request dated ahead of this desktop's clock (a phone clock set
// wrong, a hand edit, the year 9999) is answered once, but raises the mark only to the clock: it
// cannot silence the later requests of the sign-in.
const nothingHandled = () => ({ mark: 0, at: 0 });
const handledRequest = (at, now) => ({ mark: Math.min(at, now), at });

// The request's time in milliseconds when this desktop should act on it now,
// else null. A request without a timestamp is never acted on.
export function acceptedRequestTime(snapshot, handled) {
  if (!snapshot.exists()) return null;
  const request = snapshot.data();
  if (request.requested !== true) return null;
  if (request.desktopId && request.desktopId !== localDesktopId) return null;
  const at = storedMillis(request.requestedAt) ?? 0;
  return at > handled.mark && at !== handled.at ? at : null;
}

// Listens to users/{uid}/settings/{name} and runs `act(uid)` for each accepted
// request; the last handled time is set before the first wait, so further
// snapshots of the same request are passed over while it runs.
export function remoteRequestListener(name, act, logPrefix) {
  let handled = nothingHandled();
  let unsubscribe = null;
  return {
    listen(uid) {
      unsubscribe?.();
      unsubscribe = onSnapshot(settingsDoc(uid, name), (snapshot) => {
        const at = acceptedRequestTime(snapshot, handled);
        if (at === null) return;
        handled = handledRequest(at, Date.now());
        act(uid);
      }, (error) => console.error(`${logPrefix} request listener failed:`, error));
    },
    // Also forgets the last handled time: the next sign-in answers a pending request again.
    stop() {
      unsubscribe?.();
      unsubscribe = null;
      handled = nothingHandled();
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
