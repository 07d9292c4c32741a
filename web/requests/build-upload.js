// App packages named by BUILD pin markers, uploaded to Storage at builds/{uid}/{projectId}/{kind}.apk.
// The marker is only text in Claude's answer, and the upload publishes the file through a
// download address: only an Android package inside the project's folder is read.
import { getDownloadURL, ref, uploadBytes } from 'firebase/storage';
import { storage } from '../foundation/firebase.js';
import { invoke } from '../foundation/bridge.js';
import { appendSystemLog } from '../conversation/render.js';
import { projectRegistry } from '../conversation/state.js';
import { translate } from '../i18n/index.js';
import { currentUser } from '../account/session.js';

export const APK_CONTENT_TYPE = 'application/vnd.android.package-archive';
const BUILD_KIND = /^[a-z0-9_-]{1,32}$/;

const segmentsOf = (path) => path.split('/').filter((segment) => segment !== '');

// Why the package at `path` may not be uploaded for a project in `folder`; null when it may.
export function buildPathRefusal(path, folder) {
  if (!path.startsWith('/')) return `Build path is not absolute: ${path}`;
  const segments = segmentsOf(path);
  if (segments.some((segment) => segment === '.' || segment === '..')) {
    return `Build path may not contain "." or ".." segments: ${path}`;
  }
  if (!path.toLowerCase().endsWith('.apk')) return `Build path does not end in .apk: ${path}`;
  const folderSegments = segmentsOf(folder ?? '');
  const inside = String(folder ?? '').startsWith('/')
    && segments.length > folderSegments.length
    && folderSegments.every((segment, index) => segments[index] === segment);
  return inside ? null : `Build path is outside the project folder: ${path}`;
}

export function buildKindRefusal(kind) {
  return BUILD_KIND.test(kind) ? null : `Invalid build kind: ${kind}`;
}

export const buildKind = (marker) => (marker.description || 'debug').toLowerCase();

// Where a package goes, taken when its marker is acted on: the read may take minutes, and a
// package must never land in the folder of an account that signed in meanwhile.
export function buildPlace(projectId) {
  return { uid: currentUser?.uid, folder: projectRegistry.get(projectId)?.path };
}

// place: buildPlace(projectId) at the time of the marker. Resolves with { kind, url } of the
// uploaded package, or null when nobody was signed in or the account changed during the read;
// rejects with the reason when the marker is refused or a step fails.
export async function uploadBuild(projectId, marker, { uid, folder }) {
  const path = marker.content;
  const kind = buildKind(marker);
  const refusal = buildPathRefusal(path, folder) ?? buildKindRefusal(kind);
  if (refusal) throw new Error(refusal);
  if (!uid) return null;
  appendSystemLog(translate('log_build_uploading', { type: kind }), projectId);
  const bytes = await invoke('read_file_bytes', { path, folder });
  if (currentUser?.uid !== uid) return null;
  const object = ref(storage, `builds/${uid}/${projectId}/${kind}.apk`);
  await uploadBytes(object, bytes, { contentType: APK_CONTENT_TYPE });
  return { kind, url: await getDownloadURL(object) };
}
