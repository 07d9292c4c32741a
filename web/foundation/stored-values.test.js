// Stored messages as prompts: what runs, and the reason given for what does not.
import { describe, it, expect } from 'vitest';
import { promptRefusal, storedPrompt } from './stored-values.js';

describe('a stored message as a prompt', () => {
  it.each([
    ['text runs as it is', 'deploy', 'deploy'],
    ['a finite number runs as its text', 42.5, '42.5'],
    ['NaN does not run', NaN, null],
    ['Infinity does not run', -Infinity, null],
    ['a list does not run', ['a'], null],
  ])('%s', (_case, value, expected) => {
    expect(storedPrompt(value)).toBe(expected);
  });

  it.each([
    ['missing', undefined, 'its message is missing'],
    ['NaN', NaN, 'its message is not a finite number'],
    ['Infinity', Infinity, 'its message is not a finite number'],
    ['null', null, 'its message is null, not text'],
    ['a list', ['a'], 'its message is a list, not text'],
    ['a map', { text: 'x' }, 'its message is a map, not text'],
    ['a timestamp', { toMillis: () => 1000 }, 'its message is a timestamp, not text'],
    ['a boolean', true, 'its message is a boolean, not text'],
  ])('refused when %s', (_case, value, expected) => {
    expect(promptRefusal(value)).toBe(expected);
  });
});
