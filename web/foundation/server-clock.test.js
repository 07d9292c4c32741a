// The page's guess of the server's clock never runs behind it, so that a stamp the server has just
// written is never taken for one ahead of the clock, however late its read-back came.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { noteServerTime, serverNow } from './server-clock.js';

afterEach(() => vi.useRealTimers());

describe('the server clock learnt from a stamp read back', () => {
  // PC clock vs server clock, and how long the write and its read-back took.
  it.each([
    ['the same clocks, a quick read-back', 0, 20],
    ['the same clocks, a read-back 3 s late', 0, 3_000],
    ['a server 10 minutes ahead of the PC', 600_000, 500],
    ['a server 10 minutes behind the PC', -600_000, 500],
  ])('%s: a stamp written afterwards never lies ahead of it', (_, serverAhead, roundTrip) => {
    vi.useFakeTimers({ now: 1_800_000_000_000 });
    const writeStarted = Date.now();
    const stamp = writeStarted + serverAhead + roundTrip / 2;
    vi.advanceTimersByTime(roundTrip);
    noteServerTime(stamp, writeStarted);
    vi.advanceTimersByTime(60_000);
    const honestStampNow = Date.now() + serverAhead;
    expect(serverNow()).toBeGreaterThanOrEqual(honestStampNow);
    expect(serverNow() - honestStampNow).toBeLessThanOrEqual(roundTrip);
  });
});
