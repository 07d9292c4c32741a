import { describe, it, expect } from 'vitest';
import { failureLine, oneShortLine } from './failure-text.js';

describe('what the user reads of a failure', () => {
  it.each([
    ['an error object gives its message', new Error('offline'), 'offline'],
    ['a plain text from a native command', 'No such file: /x', 'No such file: /x'],
    ['a dump after a leading line break gives its first line',
      new Error("\nfalse for 'list' @ L27, evaluation error at L27:31\n  at rule get()\n"), "false for 'list' @ L27, evaluation error at L27:31"],
    ['Windows line ends', 'first\r\nsecond', 'first'],
    ['nothing but blanks', new Error(' \n '), ''],
    ['a long first line is cut to 200 code units', new Error(`${'y'.repeat(300)}\nsecond`), `${'y'.repeat(199)}…`],
  ])('failureLine: %s', (_case, error, expected) => {
    expect(failureLine(error)).toBe(expected);
  });

  const long = 'x'.repeat(250);
  it.each([
    ['a short line stays', 'Update failed: offline', 'Update failed: offline'],
    ['line breaks become blanks', 'Add project failed:\n  denied\n\n  L27', 'Add project failed: denied L27'],
    ['a long line is cut to 200 code units with an ellipsis', long, `${'x'.repeat(199)}…`],
    ['a cut never halves a character of two code units', `${'x'.repeat(198)}😀tail${long}`, `${'x'.repeat(198)}…`],
  ])('oneShortLine: %s', (_case, text, expected) => {
    expect(oneShortLine(text)).toBe(expected);
  });
});
