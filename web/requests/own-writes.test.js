// @vitest-environment happy-dom
// The page's own writes through a reload of the page: each load of the module is a page, and the
// window's session storage outlives it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('firebase/firestore', async () => {
  const { firestoreMocks } = await import('./test-fixture.js');
  return { ...firestoreMocks().module, setDoc: vi.fn(async () => {}) };
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' } }));

const loadPage = async () => {
  vi.resetModules();
  return import('./own-writes.js');
};

beforeEach(() => {
  sessionStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a reload of the page', () => {
  it('hands the ids of its own writes to the reloaded page, which keeps them until the listener had the server\'s first answer, and 30 s more', async () => {
    const before = await loadPage();
    const written = await before.writeOwnUserMessage('P', { type: 'text', text: 'typed here' });
    const after = await loadPage();
    // Positive control: an id that this window never wrote is not taken for one.
    expect([after.isOwnWrite('P', written.id), after.isOwnWrite('P', 'by-the-phone')]).toEqual([true, false]);

    vi.advanceTimersByTime(10 * 60_000);
    expect(after.isOwnWrite('P', written.id)).toBe(true);
    after.settleInheritedOwnWrites('P');
    vi.advanceTimersByTime(after.OWN_WRITE_MEMORY_MS - 1);
    expect(after.isOwnWrite('P', written.id)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(after.isOwnWrite('P', written.id)).toBe(false);
  });
});
