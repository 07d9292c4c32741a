// Page-side benchmark of the marker scan: every parser and the strippers over long and hostile
// answers, and reading an app package through the native read_file_bytes command. Figures are
// returned, not judged.
import {
  parsePinMarkers, parsePinCommands, parseHistoryMarkers, parseEmailMarkers, parseCalendarMarkers, stripAllMarkers,
} from '../../../web/requests/markers.js';
import { invoke } from '../../../web/foundation/bridge.js';

const MB = 1 << 20;
const GOAL_MS = 50;
const ROUNDS = 5;

function answerWithMarkers(markerCount, size) {
  const marker = (n) => `<!-- PIN:NOTE: note ${n} | kept -->\n`;
  const filler = 'x'.repeat(Math.max(0, Math.floor(size / markerCount) - marker(0).length - 1));
  return Array.from({ length: markerCount }, (_, n) => `${filler}\n${marker(n)}`).join('');
}

export const MARKER_CASES = [
  ['1 MB answer, 1,000 markers', () => answerWithMarkers(1000, MB)],
  ['1 MB of unclosed "<!-- PIN:NOTE: x"', () => '<!-- PIN:NOTE: x'.repeat(MB / 16)],
  ['one marker with 100 KB of white space', () => `<!-- PIN:NOTE: x${' '.repeat(100 * 1024)}-->`],
  ['1 MB of unclosed HISTORY', () => '<!-- HISTORY: {"type":"x"'.repeat(Math.floor(MB / 25))],
];

function scanAll(text) {
  let found = 0;
  for (const parse of [parsePinMarkers, parsePinCommands, parseHistoryMarkers, parseEmailMarkers, parseCalendarMarkers]) {
    found += parse(text).length;
  }
  return { found, kept: stripAllMarkers(text).length };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export function runMarkerBenchmark() {
  return MARKER_CASES.map(([name, make]) => {
    const text = make();
    const times = [];
    let outcome;
    for (let round = 0; round < ROUNDS; round += 1) {
      const started = performance.now();
      outcome = scanAll(text);
      times.push(performance.now() - started);
    }
    return { name, length: text.length, ms: median(times), ...outcome };
  });
}

// The longest gap between timer ticks while `work` runs: how long the page stopped answering.
async function withResponsiveness(work) {
  let last = performance.now();
  let longestGap = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    longestGap = Math.max(longestGap, now - last);
    last = now;
  }, 10);
  try {
    const started = performance.now();
    const value = await work();
    return { value, ms: performance.now() - started, longestGapMs: longestGap };
  } finally {
    clearInterval(ticker);
  }
}

// Reads each file as the BUILD upload does: the command answers with a Blob of its bytes.
export async function runPackageReadBenchmark(paths) {
  const figures = [];
  for (const path of paths) {
    const { value, ms, longestGapMs } = await withResponsiveness(async () => {
      const bytes = await invoke('read_file_bytes', { path });
      return bytes.size;
    });
    figures.push({ path, bytes: value, ms, longestGapMs });
  }
  return figures;
}

export function formatMarkerFigures(markers, packages = []) {
  const lines = ['marker scan (5 parsers + strippers, median of 5):'];
  for (const { name, length, ms, found } of markers) {
    lines.push(`  ${name} (${length} chars, ${found} found): ${ms.toFixed(1)} ms ${ms < GOAL_MS ? '(under' : '(OVER'} ${GOAL_MS} ms goal)`);
  }
  for (const { path, bytes, ms, longestGapMs, riseKb } of packages) {
    lines.push(`  read_file_bytes ${path} (${(bytes / MB).toFixed(0)} MiB): ${ms.toFixed(0)} ms, page stalled up to ${longestGapMs.toFixed(0)} ms`
      + (riseKb ? `, peak rise native ${(riseKb.native / 1024).toFixed(0)} MiB, web ${(riseKb.web / 1024).toFixed(0)} MiB` : ''));
  }
  return lines.join('\n');
}
