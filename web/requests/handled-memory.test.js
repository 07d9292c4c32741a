// @vitest-environment happy-dom
// What a reloaded page finds in the window's session storage about the projects it served, with
// the real timestamp type: a damaged record costs its own project the carry-over and nothing else.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  handledSoFar, keepHandled, markStarted, markWaiting,
} from './handled-memory.js';

const keep = (projectId, value) => sessionStorage.setItem(`velmo_handled_${projectId}`, JSON.stringify(value));
const WHOLE = { lastProcessed: [1_700_000_000, 5_000_000], seen: [['m1', 1_700_000_001_000]], waiting: ['m2'] };

beforeEach(() => {
  sessionStorage.clear();
});

describe('a kept record', () => {
  it('that is whole gives where the page was', () => {
    keep('P', WHOLE);
    const handled = handledSoFar('P');
    expect(handled.lastProcessed.toMillis()).toBe(1_700_000_000_005);
    expect([...handled.seen]).toEqual([['m1', 1_700_000_001_000]]);
    expect([...handled.waiting]).toEqual(['m2']);
  });

  const damaged = {
    'seconds beyond the year 9999': { ...WHOLE, lastProcessed: [1e15, 0] },
    'nanoseconds beyond a second': { ...WHOLE, lastProcessed: [1_700_000_000, 2e9] },
    'a fraction of a second as seconds': { ...WHOLE, lastProcessed: [1.5, 0] },
    'a time that is text': { ...WHOLE, lastProcessed: '2026-12-18' },
    'a time of one number': { ...WHOLE, lastProcessed: [1_700_000_000] },
    'seen that is a map': { ...WHOLE, seen: { m1: 1 } },
    'a seen member that is no list': { ...WHOLE, seen: [5] },
    'a seen member of the wrong types': { ...WHOLE, seen: [[1, 'm1']] },
    'waiting that is text': { ...WHOLE, waiting: 'm2' },
    'a waiting id that is a number': { ...WHOLE, waiting: [2] },
    'a member missing': { lastProcessed: null, seen: [] },
    'a member named toString': { ...WHOLE, toString: 'x' },
    'a list in place of the record': [WHOLE],
  };
  it.each(Object.entries(damaged))('with %s counts as none, and another project is served', (_, value) => {
    keep('P', value);
    keep('Q', WHOLE);
    expect(handledSoFar('P')).toBeNull();
    expect(handledSoFar('Q').lastProcessed.toMillis()).toBe(1_700_000_000_005);
  });

  it('that is damaged is replaced by the listener\'s next record, whatever the damage', () => {
    for (const value of Object.values(damaged)) {
      keep('P', value);
      markStarted('P', 'm2');
      markWaiting('P', 'm3');
      expect(handledSoFar('P').waiting).toEqual(new Set(['m3']));
      keep('P', value);
      keepHandled('P', null, new Map([['m4', 1]]));
      expect([...handledSoFar('P').seen]).toEqual([['m4', 1]]);
    }
  });
});
