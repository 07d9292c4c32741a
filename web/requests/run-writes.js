// The writes that open and close a run. Each set goes out as one commit: the page waits for one
// round trip instead of one per document, and the phone sees the run begin and end in one step.
import { doc, serverTimestamp, writeBatch } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { newStatusMessage } from './status.js';
import { messagesOf, projectRef } from './project-doc.js';

// Marks the project as processing and adds the run's status message, whose reference is known
// at once; `written` settles when the server has taken both.
export function openRun(projectId) {
  const statusRef = doc(messagesOf(projectId));
  const batch = writeBatch(db);
  batch.update(projectRef(projectId), { processing: true });
  batch.set(statusRef, newStatusMessage());
  return { statusRef, written: batch.commit() };
}

// Removes the status message (when there is one), adds the answer or error message (when there
// is one) and updates the project document with `project`, all at once.
export function closeRun(projectId, { statusRef, message, project }) {
  const batch = writeBatch(db);
  if (statusRef) batch.delete(statusRef);
  if (message) batch.set(doc(messagesOf(projectId)), { ...message, time: serverTimestamp() });
  batch.update(projectRef(projectId), project);
  return batch.commit();
}
