import { afterEach, describe, expect, it, vi } from 'vitest';
import { generatePairingCode } from './codes.js';

afterEach(() => vi.restoreAllMocks());

describe('a pairing code', () => {
  it.each([
    [42, '000042'],
    [0, '000000'],
    [4_294_967_295, '967295'],
  ])('from the random value %i is %s', (value, code) => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation((array) => {
      array[0] = value;
      return array;
    });
    expect(generatePairingCode()).toBe(code);
  });
});
