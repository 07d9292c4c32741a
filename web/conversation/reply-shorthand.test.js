// Answering a question card by number: what is queued, and when the card's labels are used up.
import { afterEach, describe, expect, it } from 'vitest';
import { expandOptionReplies } from './reply-shorthand.js';

afterEach(() => {
  delete window._lastQuestionOptions;
});

describe('expandOptionReplies', () => {
  const cases = [
    { name: 'a number with 번 becomes its label', labels: ['A', 'B', 'C'], text: '2번', queued: 'B', cleared: true },
    { name: 'white space between number and 번, inside a sentence', labels: ['A', 'B', 'C'], text: '음 3 번으로 해줘', queued: '음 C으로 해줘', cleared: true },
    { name: 'several occurrences, each on its own', labels: ['A', 'B', 'C'], text: '1번 and 3번', queued: 'A and C', cleared: true },
    { name: 'a number past the last label stays as typed', labels: ['A', 'B', 'C'], text: '4번', queued: '4번', cleared: false },
    { name: 'zero stays as typed', labels: ['A', 'B', 'C'], text: '0번', queued: '0번', cleared: false },
    { name: 'an out-of-range number beside a valid one', labels: ['A', 'B', 'C'], text: '1번, 4번', queued: 'A, 4번', cleared: true },
    { name: 'all digits of a number count', labels: Array.from({ length: 12 }, (_, n) => `L${n + 1}`), text: '12번', queued: 'L12', cleared: true },
    { name: 'a label is inserted literally', labels: ['$& and $1'], text: '1번', queued: '$& and $1', cleared: true },
    { name: 'no 번, no change', labels: ['A', 'B'], text: 'option 2', queued: 'option 2', cleared: false },
    { name: 'no label list', labels: undefined, text: '2번', queued: '2번', cleared: false },
    { name: 'an empty label list', labels: [], text: '1번', queued: '1번', cleared: false },
  ];

  it.each(cases)('$name', ({ labels, text, queued, cleared }) => {
    if (labels !== undefined) window._lastQuestionOptions = labels;
    expect(expandOptionReplies(text)).toBe(queued);
    if (cleared) expect(window._lastQuestionOptions).toBeNull();
    else expect(window._lastQuestionOptions).toEqual(labels);
  });

  it('answers one card once: a second reply is queued as typed', () => {
    window._lastQuestionOptions = ['A', 'B', 'C'];
    expect(expandOptionReplies('2번')).toBe('B');
    expect(expandOptionReplies('2번')).toBe('2번');
  });
});
