// Bulk deletions of a project's conversation (`MessageDoc` documents under
// projects/{projectId}/messages).
import { deleteDoc, getDocs, orderBy, query } from 'firebase/firestore';
import { messagesOf, shortId } from './project-doc.js';
import { keepSightingsOf, writtenAt } from './message-times.js';

export const KEPT_MESSAGES = 50;
const DELETIONS_IN_FLIGHT = 500;
export const READ_TIMEOUT_MS = 30_000;

// A read answers from the server's listen stream; one whose stream never comes back in sync
// would otherwise hang for good. It fails after READ_TIMEOUT_MS instead.
export function getDocsInTime(reference) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`read timed out after ${READ_TIMEOUT_MS / 1000} s`)), READ_TIMEOUT_MS);
  });
  return Promise.race([getDocs(reference), late]).finally(() => clearTimeout(timer));
}

// Issues the deletions in groups and waits for each group before the next, so that a large
// conversation never has more than one group of requests open at once.
async function deleteAll(references) {
  for (let start = 0; start < references.length; start += DELETIONS_IN_FLIGHT) {
    const group = references.slice(start, start + DELETIONS_IN_FLIGHT);
    await Promise.all(group.map((reference) => deleteDoc(reference)));
  }
}

export async function clearMessages(projectId) {
  const snapshot = await getDocs(messagesOf(projectId));
  await deleteAll(snapshot.docs.map((message) => message.ref));
}

// Which messages to trim first: by when they count as written (see message-times.js), so that
// messages stamped ahead of the clock go in their turn rather than holding the newest places for
// good. The store orders a `time` of another type than a timestamp by its type: texts and maps
// after every timestamp; such a message counts as the oldest. A write of this page that the
// server has not confirmed yet (its `time` reads as missing until then) is the newest of all, and
// is never trimmed: it may be the status message of the run that has just started, or a prompt
// typed as the last run ended.
function trimOrder(projectId, messages) {
  keepSightingsOf(projectId, new Set(messages.map((message) => message.id)));
  const confirmed = messages.filter((message) => !message.metadata.hasPendingWrites);
  const written = new Map(confirmed.map((message) => [message, writtenAt(projectId, message) ?? Number.MIN_SAFE_INTEGER]));
  // Sorting is stable: messages that count as written at the same moment keep the store's order.
  return confirmed.sort((a, b) => written.get(a) - written.get(b));
}

export async function trimOldMessages(projectId) {
  const snapshot = await getDocsInTime(query(messagesOf(projectId), orderBy('time', 'asc')));
  const surplus = snapshot.docs.length - KEPT_MESSAGES;
  if (surplus <= 0) return;
  const oldest = trimOrder(projectId, snapshot.docs).slice(0, surplus);
  await deleteAll(oldest.map((message) => message.ref));
  console.log(`[trimOldMessages] ${shortId(projectId)} deleted ${oldest.length} old messages`);
}
