// The project documents that the settings panel writes: new projects and copies, edits, and the
// removal of a project with everything stored under it.
import {
  addDoc, collection, deleteDoc, getCountFromServer, getDocs, limit, query, serverTimestamp, updateDoc, where, writeBatch,
} from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { projectRef } from '../requests/project-doc.js';

// What the rules let only the project's owner read; once the project document is gone nobody can.
const PROJECT_SUBCOLLECTIONS = ['messages', 'pins', 'history', 'schedules'];
// A write batch holds at most 500 operations.
const DELETE_BATCH_SIZE = 500;

// The user's projects on all of the user's desktops.
export async function countProjects(uid) {
  const owned = query(collection(db, 'projects'), where('userId', '==', uid));
  return (await getCountFromServer(owned)).data().count;
}

// A new project served by `desktopId`; resolves with its id.
export async function addProjectDoc(uid, desktopId, { name, path }) {
  const fields = { userId: uid, name, path, desktopId, createdAt: serverTimestamp() };
  return (await addDoc(collection(db, 'projects'), fields)).id;
}

export function updateProjectDoc(projectId, { name, path }) {
  return updateDoc(projectRef(projectId), { name, path });
}

async function deleteCollection(reference) {
  for (;;) {
    const chunk = await getDocs(query(reference, limit(DELETE_BATCH_SIZE)));
    if (chunk.empty) return;
    const batch = writeBatch(db);
    for (const stored of chunk.docs) batch.delete(stored.ref);
    await batch.commit();
  }
}

// The subcollections go first: the rules check the project document for every access to them.
export async function deleteProjectWithData(projectId) {
  for (const name of PROJECT_SUBCOLLECTIONS) await deleteCollection(collection(projectRef(projectId), name));
  await deleteDoc(projectRef(projectId));
}
