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
const read = (projectId) => readKept(keyOf(projectId));
const write = (projectId, record) => keepThroughReload(keyOf(projectId), record);

function asTimestamp(stored) {
  if (!Array.isArray(stored) || !stored.every(Number.isFinite)) return null;
  return new Timestamp(stored[0], stored[1]);
}

// { lastProcessed: Timestamp or null, seen: Map of id -> time in ms, waiting: Set of ids }, or
// null when this window's page has not served the project.
export function handledSoFar(projectId) {
  const record = read(projectId);
  if (!record) return null;
  const seen = Array.isArray(record.seen) ? record.seen : [];
  return {
    lastProcessed: asTimestamp(record.lastProcessed),
    seen: new Map(seen.filter(([id, time]) => typeof id === 'string' && Number.isFinite(time))),
    waiting: new Set(Array.isArray(record.waiting) ? record.waiting : []),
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
  record.waiting = [...new Set([...(record.waiting ?? []), id])];
  write(projectId, record);
}

// The request has left the queue (it starts, or it is dropped) or will never reach it. A project
// that is no longer served gets no record back.
export function markStarted(projectId, id) {
  const record = read(projectId);
  if (!record || !Array.isArray(record.waiting)) return;
  record.waiting = record.waiting.filter((known) => known !== id);
  write(projectId, record);
}

export function forgetHandled(projectId) {
  forgetKept(keyOf(projectId));
}

export function forgetEveryHandled() {
  forgetKeptStartingWith(KEY_PREFIX);
}
