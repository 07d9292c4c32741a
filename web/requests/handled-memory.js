// How far this page has handled each project's conversation, kept in the window's session storage,
// which outlives a reload of the page (a set-up step, the user) but not a new start of the program.
// A reloaded page's first listener goes on from there: what the phone wrote while the page
// reloaded runs; what had started before the reload (its Claude Code run carries on) and the
// page's own messages do not run again; a request that was still waiting in the queue, which the
// reload emptied, runs once. Sign-out forgets every project, so the next account (or the same one
// signing in again) starts from its registration like a new start.
//
// One record per project: { lastProcessed, seen, waiting } as the listener keeps them, with
// `waiting` the ids of the requests taken but not yet started. The record lives while the page
// serves the project.
import { Timestamp } from 'firebase/firestore';
import { forgetKept, forgetKeptStartingWith, keepThroughReload, readKept } from './reload-memory.js';

const KEY_PREFIX = 'velmo_handled_';

const keyOf = (projectId) => `${KEY_PREFIX}${projectId}`;
const write = (projectId, record) => keepThroughReload(keyOf(projectId), record);

const RECORD_MEMBERS = ['lastProcessed', 'seen', 'waiting'];

const isPlainRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isSeenEntry = (entry) => Array.isArray(entry) && entry.length === 2 && typeof entry[0] === 'string' && Number.isFinite(entry[1]);
const isIdList = (value) => Array.isArray(value) && value.every((id) => typeof id === 'string');

// [seconds, nanoseconds] as kept, as a Timestamp; undefined when they make none.
function asTimestamp(kept) {
  if (!Array.isArray(kept) || kept.length !== 2 || !kept.every(Number.isInteger)) return undefined;
  try {
    return new Timestamp(kept[0], kept[1]);
  } catch {
    return undefined;
  }
}

// The project's record as kept, when it is whole; anything else (a hand edit, damage) counts as
// no record, and costs that project only the carry-over.
function read(projectId) {
  const record = readKept(keyOf(projectId));
  if (!isPlainRecord(record)) return null;
  const members = Object.keys(record);
  if (members.length !== RECORD_MEMBERS.length || !RECORD_MEMBERS.every((member) => Object.hasOwn(record, member))) return null;
  if (record.lastProcessed !== null && asTimestamp(record.lastProcessed) === undefined) return null;
  if (!Array.isArray(record.seen) || !record.seen.every(isSeenEntry) || !isIdList(record.waiting)) return null;
  return record;
}

// { lastProcessed: Timestamp or null, seen: Map of id -> time in ms, waiting: Set of ids,
// aheadInSeen }, or null when this window's page has not served the project (or its record is
// damaged). `seen` holds every message stamped ahead of the clock that the page saw.
export function handledSoFar(projectId) {
  const record = read(projectId);
  if (!record) return null;
  const waiting = new Set(record.waiting);
  return {
    lastProcessed: record.lastProcessed === null ? null : asTimestamp(record.lastProcessed),
    // A request taken but not started is to be taken again, whatever else the page noted of it
    // (one stamped ahead of the clock stays among the seen once taken).
    seen: new Map(record.seen.filter(([id]) => !waiting.has(id))),
    waiting,
    aheadInSeen: true,
  };
}

// The record as the listener leaves it after a snapshot; the waiting requests stay as they are.
export function keepHandled(projectId, lastProcessed, seen) {
  const waiting = read(projectId)?.waiting ?? [];
  write(projectId, {
    lastProcessed: lastProcessed ? [lastProcessed.seconds, lastProcessed.nanoseconds] : null,
    seen: [...seen],
    waiting,
  });
}

export function markWaiting(projectId, id) {
  const record = read(projectId) ?? { lastProcessed: null, seen: [], waiting: [] };
  record.waiting = [...new Set([...record.waiting, id])];
  write(projectId, record);
}

// The request has left the queue (it starts, or it is dropped) or will never reach it. A project
// that is no longer served gets no record back.
export function markStarted(projectId, id) {
  const record = read(projectId);
  if (!record) return;
  record.waiting = record.waiting.filter((known) => known !== id);
  write(projectId, record);
}

export function forgetHandled(projectId) {
  forgetKept(keyOf(projectId));
}

export function forgetEveryHandled() {
  forgetKeptStartingWith(KEY_PREFIX);
}
