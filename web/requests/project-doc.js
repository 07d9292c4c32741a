// References into a project's documents, and the quiet updates of its flags and counters: they
// are written without waiting and a failure changes nothing for the caller.
import { collection, doc, updateDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';

export function projectRef(projectId) {
  return doc(db, 'projects', projectId);
}

export function messagesOf(projectId) {
  return collection(db, 'projects', projectId, 'messages');
}

export function pinsOf(projectId) {
  return collection(db, 'projects', projectId, 'pins');
}

export function historyOf(projectId) {
  return collection(db, 'projects', projectId, 'history');
}

export function updateProjectQuietly(projectId, fields) {
  updateDoc(projectRef(projectId), fields).catch(() => {});
}

// The first characters of a project id, as the developer console lines show it.
export function shortId(projectId) {
  return String(projectId).slice(0, 8);
}

