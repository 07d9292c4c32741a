// The user messages that this page writes itself (typed prompts, compaction, scheduled prompts,
// the CLAUDE.md set-up line). The message listener must not take them for requests from the phone.
// They are told apart by document id, not by text, so that the phone may send the same words a
// moment later and still be heard: the id is made and remembered before the write, and kept for
// 30 s after the write has settled (a write made offline settles only once the server has it).
// The ids are kept in the window's session storage too: a write that the server took just before a
// reload of the page may reach the reloaded page's listener as a message it has never seen.
import { doc, serverTimestamp, setDoc } from 'firebase/firestore';
import { messagesOf } from './project-doc.js';
import { keepThroughReload, readKept } from './reload-memory.js';

export const OWN_WRITE_MEMORY_MS = 30_000;

// project id -> Map of message id -> the time (ms) its write settled, null while it is pending.
// Entries older than the memory are dropped lazily, whenever the project writes again.
const ownIds = new Map();

const STORAGE_KEY = 'velmo_own_writes';

// project id -> Set of ids taken over from the page before a reload. Their writes can no longer
// settle here: they are kept until the project's listener has had the server's first answer (which
// holds every message the server took before the reload) and 30 s after.
const inheritedIds = new Map();

function keepForReload() {
  const kept = {};
  for (const [projectId, ids] of ownIds) {
    kept[projectId] = [...ids].filter(([, settledAt]) => isRemembered(settledAt)).map(([id]) => id);
  }
  keepThroughReload(STORAGE_KEY, kept);
}

function takeOverFromReload() {
  const kept = readKept(STORAGE_KEY);
  if (!kept) return;
  for (const [projectId, ids] of Object.entries(kept)) {
    if (!Array.isArray(ids) || ids.length === 0) continue;
    const strings = ids.filter((id) => typeof id === 'string');
    ownIds.set(projectId, new Map(strings.map((id) => [id, null])));
    inheritedIds.set(projectId, new Set(strings));
  }
}

// The project's listener has had the server's first answer.
export function settleInheritedOwnWrites(projectId) {
  const inherited = inheritedIds.get(projectId);
  if (!inherited) return;
  inheritedIds.delete(projectId);
  for (const id of inherited) if (ownIds.get(projectId)?.get(id) === null) settle(projectId, id);
}

function isRemembered(settledAt) {
  return settledAt === null || Date.now() - settledAt < OWN_WRITE_MEMORY_MS;
}

function remember(projectId, id) {
  if (!ownIds.has(projectId)) ownIds.set(projectId, new Map());
  const ids = ownIds.get(projectId);
  for (const [known, settledAt] of ids) if (!isRemembered(settledAt)) ids.delete(known);
  ids.set(id, null);
  keepForReload();
}

function settle(projectId, id) {
  ownIds.get(projectId)?.set(id, Date.now());
  keepForReload();
}

function forget(projectId, id) {
  const ids = ownIds.get(projectId);
  ids?.delete(id);
  if (ids?.size === 0) ownIds.delete(projectId);
  keepForReload();
}

takeOverFromReload();

// Writes {role: "user", ...fields, time: server timestamp} as a new message of the project and
// resolves with its document reference once the write is confirmed; rejects with the write's error.
// fields: { type, text } and, as the message kind needs, imageName or source.
export async function writeOwnUserMessage(projectId, fields) {
  const reference = doc(messagesOf(projectId));
  remember(projectId, reference.id);
  try {
    await setDoc(reference, { role: 'user', ...fields, time: serverTimestamp() });
  } catch (error) {
    forget(projectId, reference.id);
    throw error;
  }
  settle(projectId, reference.id);
  return reference;
}

// True for a message of the project that this page wrote through writeOwnUserMessage and that
// is still remembered.
export function isOwnWrite(projectId, id) {
  const ids = ownIds.get(projectId);
  return ids?.has(id) ? isRemembered(ids.get(id)) : false;
}

// For a user message that a transaction writes: the id is remembered before the transaction runs
// (it may commit on any of its attempts); call the returned function once the transaction has
// settled, whatever its outcome, to keep the id for 30 s more.
export function rememberOwnWrite(projectId, id) {
  remember(projectId, id);
  return () => settle(projectId, id);
}
