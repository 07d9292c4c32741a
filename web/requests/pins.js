// The project's pins (`PinDoc` under projects/{projectId}/pins) as Claude's pin markers and pin
// commands ask, and their deletion from the pins sheet. The pin writes of one project run one
// after another: two VERSION markers of one run, or two builds of one kind, would otherwise both
// find no pin and both add one.
import { addDoc, deleteDoc, doc, getDocs, query, serverTimestamp, updateDoc, where } from 'firebase/firestore';
import { tabStates } from '../conversation/state.js';
import { appendSystemLog } from '../conversation/render.js';
import { translate } from '../i18n/index.js';
import { buildKind, buildPlace, uploadBuild } from './build-upload.js';
import { pinsOf } from './project-doc.js';
import { failureText } from '../account/failure-text.js';

const turns = new Map(); // key -> the settling of the last work queued under it

// Runs `work` once the earlier work under the same key has settled, and gives its outcome.
function inTurn(key, work) {
  const result = (turns.get(key) ?? Promise.resolve()).then(work);
  const settled = result.then(() => {}, () => {});
  turns.set(key, settled);
  settled.then(() => {
    if (turns.get(key) === settled) turns.delete(key);
  });
  return result;
}

// Runs `write` after the project's earlier pin writes; the caller need not wait. A failure is
// logged as the pins' failure line and ends only that write.
function queuePinWrite(projectId, write) {
  return inTurn(`pins:${projectId}`, write).catch((error) => logPinFailure(projectId, error));
}

function logPinFailure(projectId, error) {
  appendSystemLog(translate('log_pin_load_failed', { error: failureText(error) }), projectId);
}

function addPin(projectId, { type, content, description, tag }) {
  const fields = { type, content, description: description || '', createdAt: serverTimestamp() };
  if (tag) fields.tag = tag;
  return addDoc(pinsOf(projectId), fields);
}

// One VERSION pin: the first (in document id order) takes the new version, the others go.
async function storeVersion(projectId, marker) {
  const versions = await getDocs(query(pinsOf(projectId), where('type', '==', 'VERSION')));
  if (versions.empty) {
    await addPin(projectId, marker);
    return;
  }
  const [first, ...surplus] = versions.docs;
  if (first.data().content !== marker.content) {
    await updateDoc(first.ref, { content: marker.content, description: marker.description || '', createdAt: serverTimestamp() });
  }
  for (const pin of surplus) await deleteDoc(pin.ref);
}

async function storeUnlessPinned(projectId, marker) {
  const same = await getDocs(query(pinsOf(projectId), where('type', '==', marker.type), where('content', '==', marker.content)));
  if (same.empty) await addPin(projectId, marker);
}

// One BUILD pin per build kind, pointing at the latest upload of that kind.
async function storeBuild(projectId, build) {
  const existing = await getDocs(query(pinsOf(projectId), where('type', '==', 'BUILD'), where('description', '==', build.kind)));
  if (existing.empty) {
    await addDoc(pinsOf(projectId), { type: 'BUILD', content: build.url, description: build.kind, createdAt: serverTimestamp() });
  } else {
    await updateDoc(existing.docs[0].ref, { content: build.url, createdAt: serverTimestamp() });
  }
  appendSystemLog(translate('log_build_uploaded', { type: build.kind }), projectId);
}

// The file read and the upload run outside the project's pin writes: a read that never ends (or
// takes minutes) would otherwise hold every later pin write and pin command of the project. Only
// builds of the same kind wait for each other, so that the last marker's package is the one kept.
export function uploadBuildPin(projectId, marker) {
  const place = buildPlace(projectId);
  return inTurn(`build:${projectId}:${buildKind(marker)}`, () => uploadBuild(projectId, marker, place)).then(
    (build) => (build ? queuePinWrite(projectId, () => storeBuild(projectId, build)) : undefined),
    (error) => logPinFailure(projectId, error),
  );
}

// marker: { type, content, description, tag } of a PIN marker. Settles when written or logged.
export function savePin(projectId, marker) {
  if (marker.type === 'BUILD') return uploadBuildPin(projectId, marker);
  const store = marker.type === 'VERSION' ? storeVersion : storeUnlessPinned;
  return queuePinWrite(projectId, () => store(projectId, marker));
}

// Settles when deleted or logged.
export async function deletePin(projectId, pinId) {
  try {
    await deleteDoc(doc(pinsOf(projectId), pinId));
    appendSystemLog(translate('log_pin_deleted'), projectId);
  } catch (error) {
    logPinFailure(projectId, error);
  }
}

// Works on the pins as the pins listener last delivered them: pins that the same run added a
// moment ago may not be among them yet.
function pinsToDelete(pins, command) {
  if (command.action === 'delete_all') return pins.filter((pin) => pin.type === command.type);
  const match = pins.find((pin) => pin.content === command.content);
  return match ? [match] : [];
}

// command: { action: "delete_all", type } or { action: "delete", content }.
export function applyPinCommand(projectId, command) {
  const pins = tabStates.get(projectId)?.pins ?? [];
  const doomed = pinsToDelete(pins, command);
  if (doomed.length === 0) return Promise.resolve();
  return queuePinWrite(projectId, async () => {
    for (const pin of doomed) await deletePin(projectId, pin.id);
  });
}
