// Runs the rendering benchmark inside the real window and prints its figures.
//   node tools/bench/render/run-window.mjs <velmo executable> <benchmark bundle>
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [exe, bundle] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession } = await import('../../../tests/window/harness.js');
const { tableRow } = await import('../table.mjs');
const { median } = await import('../statistics.mjs');

// The longest the page's thread is held by an answer shaped to hold it, painting included.
const HOSTILE_GOAL_MS = 300;

function reportHostileRows(hostile) {
  for (const { name, history, streamed } of hostile) {
    const longest = Math.max(history, streamed);
    tableRow(`${name}, longest hold of the window`, `${longest.toFixed(0)} ms`, `under ${HOSTILE_GOAL_MS} ms`,
      longest < HOSTILE_GOAL_MS);
  }
}

function reportRows({ history, streaming }) {
  tableRow('history of 50 messages, script', `${history.scriptMs.toFixed(0)} ms`, 'under 150 ms', history.scriptMs < 150);
  tableRow('history of 50 messages, painted', `${history.paintedMs.toFixed(0)} ms`, 'under 250 ms', history.paintedMs < 250);
  const goals = { 10: 500, 100: 2000 };
  for (const run of streaming) {
    const goal = goals[run.kilobytes];
    if (goal) {
      tableRow(`${run.kilobytes} KB answer in ${run.chunks} chunks, ${run.delivery}`,
        `${run.paintedMs.toFixed(0)} ms (delivery alone ${run.deliveryAloneMs.toFixed(0)} ms)`,
        `under ${goal} ms`, run.paintedMs < goal);
    }
    if (run.kilobytes === 100 && run.delivery === 'chained') {
      // Equal tenths mean each chunk costs the same however long the answer already is (queued
      // chunks all arrive at once, so only chained ones have tenths to compare).
      const growth = run.lastTenthMs / run.firstTenthMs;
      tableRow(`100 KB ${run.delivery}, last tenth / first tenth`, `${growth.toFixed(2)}x`, 'at most 1.5x (linear)', growth <= 1.5);
    }
  }
}

// Runs the benchmark with `options` in a window of its own; `history`, when given, stands in for
// the history figures of this run. Returns the figures and their text.
async function inFreshWindow(options, history = null) {
  const session = new WindowSession();
  await session.start();
  try {
    await session.execute(readFileSync(bundle, 'utf8'));
    // The streamed answers take minutes; WebDriver's script time-out would stop them at 30 s.
    await session.session('POST', '/timeouts', { script: 1_800_000 });
    const result = await session.evaluate(`
      const figures = await window.runRenderBenchmark(arguments[0]);
      if (arguments[1]) Object.assign(figures.history, arguments[1]);
      return { figures, text: window.formatRenderFigures(figures) };`, options, history);
    if (!result.ok) throw new Error(result.error);
    return result.value;
  } finally {
    await session.stop();
  }
}

// The history is drawn once per fresh window, as after a start: its first draw carries costs that
// a second draw in the same page would not, so it is timed over several starts.
const HISTORY_STARTS = Number(process.env.VELMO_RENDER_HISTORY_STARTS || 5);
if (process.env.VELMO_RENDER_HOSTILE_ONLY) {
  const { figures, text } = await inFreshWindow({
    deliveries: [], hostile: true, hostileNames: process.env.VELMO_RENDER_HOSTILE_NAMES ?? '',
  });
  console.log(text);
  reportHostileRows(figures.hostile);
  process.exit(0);
}

const histories = [];
for (let start = 0; start < HISTORY_STARTS; start += 1) {
  histories.push((await inFreshWindow({ deliveries: [] })).figures.history);
}
console.log(`history, each start (script / painted): ${histories.map((h) => `${h.scriptMs.toFixed(0)} / ${h.paintedMs.toFixed(0)} ms`).join(', ')}; the median:`);
const middle = (key) => median(histories.map((history) => history[key]));
const sizes = (process.env.VELMO_RENDER_SIZES_KB || '10,50,100').split(',').map(Number);
const { figures, text } = await inFreshWindow({ sizesKb: sizes, hostile: true },
  { scriptMs: middle('scriptMs'), paintedMs: middle('paintedMs') });
console.log(text);
reportRows(figures);
reportHostileRows(figures.hostile);
