// Updates that the phone asks for, reported phase by phase in updateStatus,
// and the status that an update left behind when the program restarted.
import { runTransaction, serverTimestamp, setDoc } from 'firebase/firestore';
import { getAppVersion, relaunch } from '../foundation/bridge.js';
import { db } from '../foundation/firebase.js';
import { failureText } from '../account/failure-text.js';
import { clearRequestFlag, remoteRequestListener, settingsDoc } from './remote-request.js';
import { checkUpdate, isNewerVersion } from './update-client.js';

const RELAUNCH_DELAY_MS = 1_500;
// The new program file is in place once the install returns; the writes that report it may
// never settle offline, and a request left pending is answered again at the next start.
export const RELAUNCH_WAIT_LIMIT_MS = 5_000;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function writeStatus(uid, fields) {
  return setDoc(settingsDoc(uid, 'updateStatus'), { error: null, ...fields, updatedAt: serverTimestamp() });
}

// Steps 3 to 5; resolves with the installed version, or null when there was no update.
async function updateForPhone(uid) {
  await writeStatus(uid, { phase: 'checking' });
  const offer = await checkUpdate();
  if (!offer) {
    await writeStatus(uid, { phase: 'no_update' });
    return null;
  }
  const { version } = offer;
  await writeStatus(uid, { phase: 'available', version });
  await writeStatus(uid, { phase: 'downloading', version });
  await offer.downloadAndInstall(() => {});
  return version;
}

// Both writes are queued in this order at once, so the request is cleared after "restarting"
// even when neither reaches the server before the relaunch.
async function relaunchAfterInstall(uid, version) {
  const restarting = writeStatus(uid, { phase: 'restarting', version })
    .catch((error) => console.error('[RemoteUpdate] Failed to write status:', error));
  const reported = Promise.all([restarting, clearRequestFlag(uid, 'updateRequest', '[RemoteUpdate]')]);
  await Promise.all([delay(RELAUNCH_DELAY_MS), Promise.race([reported, delay(RELAUNCH_WAIT_LIMIT_MS)])]);
  relaunch().catch((error) => console.error('[RemoteUpdate] Relaunch failed:', error));
}

async function runRemoteUpdate(uid) {
  let installed = null;
  try {
    installed = await updateForPhone(uid);
  } catch (error) {
    try {
      await writeStatus(uid, { phase: 'error', error: failureText(error) });
    } catch (writeError) {
      console.error('[RemoteUpdate] Failed to write error:', writeError);
    }
  }
  if (installed !== null) await relaunchAfterInstall(uid, installed);
  else await clearRequestFlag(uid, 'updateRequest', '[RemoteUpdate]');
}

const updateRequests = remoteRequestListener('updateRequest', runRemoteUpdate, '[RemoteUpdate]');
export const listenUpdateRequests = (uid) => updateRequests.listen(uid);
export const stopUpdateRequests = () => updateRequests.stop();

// A status still at "restarting" or "downloading" was left by an update that
// ended the program. It completed only if the version it named now runs: a
// higher one left behind means the new program never started.
export async function clearStaleUpdateStatus(uid) {
  try {
    const running = await getAppVersion();
    const ref = settingsDoc(uid, 'updateStatus');
    const outcome = await runTransaction(db, async (transaction) => {
      const snapshot = await transaction.get(ref);
      if (!snapshot.exists()) return null;
      const { phase, version } = snapshot.data();
      if (phase !== 'restarting' && phase !== 'downloading') return null;
      const fields = isNewerVersion(version, running)
        ? { phase: 'error', error: `The update to ${version} did not complete` }
        : { phase: 'completed', version: running, error: null };
      transaction.set(ref, { ...fields, updatedAt: serverTimestamp() });
      return fields.phase;
    });
    if (outcome === 'completed') console.log('[RemoteUpdate] Cleared stale updateStatus → completed');
    if (outcome === 'error') console.log('[RemoteUpdate] Stale updateStatus: the update did not complete');
  } catch (error) {
    console.error('[RemoteUpdate] Failed to clear updateStatus:', error);
  }
}
