// Updates that the phone asks for, reported phase by phase in updateStatus,
// and the status that an update left behind when the program restarted.
import { runTransaction, serverTimestamp, setDoc } from 'firebase/firestore';
import { getAppVersion, relaunch } from '../foundation/bridge.js';
import { db } from '../foundation/firebase.js';
import { failureText } from '../account/failure-text.js';
import { clearRequestFlag, remoteRequestListener, settingsDoc } from './remote-request.js';
import { checkUpdate, isNewerVersion } from './update-client.js';

const RELAUNCH_DELAY_MS = 1_500;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function writeStatus(uid, fields) {
  return setDoc(settingsDoc(uid, 'updateStatus'), { error: null, ...fields, updatedAt: serverTimestamp() });
}

// Steps 3 to 5; resolves with true when a relaunch is due.
async function updateForPhone(uid) {
  await writeStatus(uid, { phase: 'checking' });
  const offer = await checkUpdate();
  if (!offer) {
    await writeStatus(uid, { phase: 'no_update' });
    return false;
  }
  const { version } = offer;
  await writeStatus(uid, { phase: 'available', version });
  await writeStatus(uid, { phase: 'downloading', version });
  await offer.downloadAndInstall(() => {});
  await writeStatus(uid, { phase: 'restarting', version });
  return true;
}

async function runRemoteUpdate(uid) {
  let relaunchDue = null;
  try {
    if (await updateForPhone(uid)) relaunchDue = delay(RELAUNCH_DELAY_MS);
  } catch (error) {
    try {
      await writeStatus(uid, { phase: 'error', error: failureText(error) });
    } catch (writeError) {
      console.error('[RemoteUpdate] Failed to write error:', writeError);
    }
  }
  await clearRequestFlag(uid, 'updateRequest', '[RemoteUpdate]');
  // Only once the request is cleared: else the next start would take it again.
  if (!relaunchDue) return;
  await relaunchDue;
  relaunch().catch((error) => console.error('[RemoteUpdate] Relaunch failed:', error));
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
