// How long reading a link's visible text takes (the hosts a reader takes it for), for texts of
// 10 KB, 100 KB and 1 MB in shapes that make each step of the reading do the most: many labels,
// long runs of blanks, a scheme that never ends, look-alike and unseen characters, many "@".
// Past the first 2,048 seen characters only the removal of unseen characters and the Unicode
// normalisation look at the rest of the text.
import { hostsReadIn } from '../../../web/foundation/link-text.js';

const SIZES = [10_000, 100_000, 1_000_000];
const repeated = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

const SHAPES = {
  'labels after a scheme': (n) => `https://${repeated('a.', n)}`,
  'bare labels': (n) => repeated('ab.', n),
  'blanks between dots': (n) => repeated(' . ', n),
  'blanks, then a word': (n) => `${repeated(' ', n)}x`,
  'a scheme that never ends': (n) => repeated('a', n),
  'look-alike letters': (n) => `https://${repeated('g\u0456th\u0443b.', n)}`,
  'unseen characters': (n) => repeated('g\u200B\u00AD\u202E', n),
  'full-width punctuation': (n) => repeated('\uFF0E\uFF1A\uFF0F', n),
  'many "@"': (n) => `https://${repeated('a.com@', n)}`,
  'opening brackets': (n) => `${repeated('<(', n)}github.com`,
};

function timeOf(text) {
  const runs = [];
  for (let run = 0; run < 5; run += 1) {
    const start = performance.now();
    hostsReadIn(text);
    runs.push(performance.now() - start);
  }
  return runs.sort((a, b) => a - b)[2];
}

export function runLinkTextBenchmark() {
  return Object.entries(SHAPES).map(([shape, make]) => ({
    shape,
    ms: SIZES.map((size) => timeOf(make(size))),
  }));
}

export function formatLinkTextFigures(rows) {
  const header = `${'shape (median of 5 runs, ms)'.padEnd(29)}${SIZES.map((size) => `${size / 1000} KB`.padStart(10)).join('')}`;
  return [header, ...rows.map(({ shape, ms }) => `${shape.padEnd(29)}${ms.map((t) => t.toFixed(2).padStart(10)).join('')}`)]
    .join('\n');
}
