// Test support for the settings modules: a fresh module graph on the real page markup, with
// Firestore replaced by a small in-memory store. Declare the mock in the test file (vi.mock is
// hoisted per file), keeping the fake:
//   const store = vi.hoisted(() => ({ fake: null }));
//   vi.mock('firebase/firestore', async () => {
//     store.fake = (await import('./test-fixture.js')).createFirestoreFake();
//     return store.fake.module;
//   });
// and call store.fake.reset() before each test.
// Writes are recorded; a test makes reads or writes fail and drives the document listeners.
import { vi } from 'vitest';
import { loadPageMarkup } from '../test-support/page-markup.js';

// Every test loads a fresh copy of the page's modules, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const isMap = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function mergeInto(target, source) {
  for (const [key, value] of Object.entries(source)) {
    if (isMap(value) && isMap(target[key])) mergeInto(target[key], value);
    else target[key] = structuredClone(value);
  }
}

export function createFirestoreFake() {
  const fake = {
    documents: new Map(), // path -> data
    writes: [], // [kind, path, fields]
    failReads: null, // an error that every read throws
    failWrites: null, // an error that every write throws
    listeners: [], // { path, next, error, options }
    // The mocked module outlives a module reset: each test starts from an empty store.
    reset() {
      fake.documents.clear();
      fake.writes.length = 0;
      fake.failReads = null;
      fake.failWrites = null;
      fake.listeners.length = 0;
    },
    // Hands every listener on `path` a snapshot of the stored document.
    emit(path, metadata = {}) {
      for (const listener of fake.listeners.filter((entry) => entry.path === path)) {
        listener.next(fake.snapshot(path, metadata));
      }
    },
    snapshot(path, { fromCache = false, hasPendingWrites = false } = {}) {
      const data = fake.documents.get(path);
      return {
        exists: () => data !== undefined,
        data: () => structuredClone(data),
        metadata: { fromCache, hasPendingWrites },
      };
    },
  };
  const path = (...parts) => parts.map((part) => (typeof part === 'string' ? part : part?.path ?? '')).filter(Boolean).join('/');
  fake.module = {
    doc: (...parts) => ({ path: path(...parts), id: parts.at(-1) }),
    collection: (...parts) => ({ path: path(...parts) }),
    serverTimestamp: () => 'SERVER_TIME',
    getDoc: vi.fn(async (reference) => {
      if (fake.failReads) throw fake.failReads;
      return fake.snapshot(reference.path);
    }),
    setDoc: vi.fn(async (reference, fields, options) => {
      if (fake.failWrites) throw fake.failWrites;
      fake.writes.push(['set', reference.path, structuredClone(fields), options]);
      const stored = options?.merge ? fake.documents.get(reference.path) ?? {} : {};
      mergeInto(stored, fields);
      fake.documents.set(reference.path, stored);
    }),
    updateDoc: vi.fn(async (reference, fields) => {
      if (fake.failWrites) throw fake.failWrites;
      if (!fake.documents.has(reference.path)) throw new Error(`No document to update: ${reference.path}`);
      fake.writes.push(['update', reference.path, structuredClone(fields)]);
      mergeInto(fake.documents.get(reference.path), fields);
    }),
    onSnapshot: vi.fn((reference, ...rest) => {
      const options = typeof rest[0] === 'function' ? {} : rest.shift();
      const listener = { path: reference.path, next: rest[0], error: rest[1], options };
      fake.listeners.push(listener);
      return () => {
        const at = fake.listeners.indexOf(listener);
        if (at >= 0) fake.listeners.splice(at, 1);
      };
    }),
  };
  return fake;
}

// The settings subsystem as the page starts it, with `uid` signed in (null: nobody).
export async function loadSettingsPage(uid = 'alice') {
  vi.resetModules();
  loadPageMarkup();
  window.velmoSettings = { autoScroll: true, toolBlocksExpanded: false };
  delete window._dynamicModels;
  const page = {
    i18n: await import('../i18n/index.js'),
    session: await import('../account/session.js'),
    state: await import('../conversation/state.js'),
    hooks: await import('../account/hooks.js'),
    current: await import('./current-settings.js'),
    store: await import('./store.js'),
    form: await import('./form.js'),
    models: await import('./models.js'),
    controls: await import('./controls.js'),
    listener: await import('./settings-listener.js'),
    settings: await import('./index.js'),
  };
  page.i18n.setLanguage('en');
  (await import('../foundation/elements.js')).loadPageElements();
  page.settings.initSettings();
  page.session.setCurrentUser(uid ? { uid, email: `${uid}@example.com` } : null);
  return page;
}

export const settingsPath = (uid) => `users/${uid}/settings/desktop`;
