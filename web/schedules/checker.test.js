import { afterEach, describe, expect, it, vi } from 'vitest';
import { firstCodePoints, repeatingPass } from './checker.js';

afterEach(() => vi.useRealTimers());

describe('a repeating pass', () => {
  it('starts the next pass on time while the previous one still runs, and stops with the timer', async () => {
    vi.useFakeTimers();
    const finishers = [];
    const pass = vi.fn(() => new Promise((finish) => finishers.push(finish)));
    const checker = repeatingPass(pass);
    checker.start(60_000);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(pass).toHaveBeenCalledTimes(2);
    finishers.forEach((finish) => finish());
    checker.stop();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(pass).toHaveBeenCalledTimes(2);
  });

  it('runs again after a pass that failed', async () => {
    const pass = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue();
    const checker = repeatingPass(pass);
    await expect(checker.tick()).rejects.toThrow('offline');
    await checker.tick();
    expect(pass).toHaveBeenCalledTimes(2);
  });
});

describe('the first code points of a text', () => {
  it('never cut a character made of two UTF-16 units', () => {
    expect(firstCodePoints('😀😀😀', 2)).toBe('😀😀');
    expect(firstCodePoints('ab', 5)).toBe('ab');
  });
});
