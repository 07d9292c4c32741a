// Test support: the conversation view and the request modules in one fresh module graph, with
// Firestore replaced by recording fakes (declare the mocks of firestoreMocks() with vi.mock in the
// test file, since vi.mock is hoisted per file).
import { vi } from 'vitest';
import { loadConversationView } from '../conversation/test-fixture.js';

// A stand-in for the Firestore functions the request modules use: references are plain paths
// (a new document of a collection is "new"), writes are recorded in `writes`, and the writes of
// each committed batch also in `commits`, as [kind, path] lists.
export function firestoreMocks() {
  const writes = [];
  const commits = [];
  // Each batch's commit goes through this first: a test may hold it back or refuse it.
  const commit = vi.fn(async () => {});
  const path = (...parts) => parts.map((part) => (typeof part === 'string' ? part : part?.path ?? '')).filter(Boolean).join('/');
  return {
    writes,
    commits,
    commit,
    module: {
      doc: (...parts) => (parts.length === 1 ? { path: `${parts[0].path}/new`, id: 'new' } : { path: path(...parts), id: parts.at(-1) }),
      collection: (...parts) => ({ path: path(...parts) }),
      updateDoc: vi.fn(async (reference, fields) => { writes.push({ kind: 'update', path: reference.path, fields }); }),
      addDoc: vi.fn(async (reference, fields) => {
        writes.push({ kind: 'add', path: reference.path, fields });
        return { path: `${reference.path}/new`, id: 'new' };
      }),
      deleteDoc: vi.fn(async (reference) => { writes.push({ kind: 'delete', path: reference.path }); }),
      serverTimestamp: () => 'SERVER_TIME',
      Timestamp: class Timestamp {
        constructor(seconds, nanoseconds) { Object.assign(this, { seconds, nanoseconds }); }

        static fromMillis(ms) { return new Timestamp(Math.floor(ms / 1000), (ms % 1000) * 1e6); }

        toMillis() { return this.seconds * 1000 + this.nanoseconds / 1e6; }
      },
      writeBatch: () => {
        const batch = [];
        return {
          set: (reference, fields) => { batch.push({ kind: 'set', path: reference.path, fields }); },
          update: (reference, fields) => { batch.push({ kind: 'update', path: reference.path, fields }); },
          delete: (reference) => { batch.push({ kind: 'delete', path: reference.path }); },
          commit: async () => {
            await commit(batch);
            writes.push(...batch);
            commits.push(batch.map(({ kind, path: written }) => [kind, written]));
          },
        };
      },
    },
  };
}

export async function loadRequests() {
  const view = await loadConversationView();
  return {
    ...view,
    requests: {
      status: await import('./status.js'),
      events: await import('./run-events.js'),
      runs: await import('./runs.js'),
      stop: await import('./stop.js'),
      charCount: await import('./char-count.js'),
      sendButton: await import('./send-button.js'),
      notify: await import('./notify.js'),
      systemPrompt: await import('./system-prompt.js'),
      instructions: await import('./instructions.js'),
      settings: await import('../settings/current-settings.js'),
    },
  };
}
