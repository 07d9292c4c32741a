// Runs the link text benchmark inside the real window and prints its figures.
//   node tools/bench/links/run-window.mjs <velmo executable> <benchmark bundle>
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [exe, bundle] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession } = await import('../../../tests/window/harness.js');
const { tableRow } = await import('../table.mjs');

const session = new WindowSession();
await session.start();
try {
  await session.execute(readFileSync(bundle, 'utf8'));
  await session.session('POST', '/timeouts', { script: 600_000 });
  const rows = await session.evaluate('return window.runLinkTextBenchmark()');
  if (!rows.ok) throw new Error(rows.error);
  const text = await session.evaluate('return window.formatLinkTextFigures(arguments[0])', rows.value);
  console.log(text.ok ? text.value : text.error);
  const slowest = rows.value.reduce((a, b) => (b.ms[2] > a.ms[2] ? b : a));
  tableRow('link text of 1 MB read for hosts, slowest shape', `${slowest.ms[2].toFixed(1)} ms (${slowest.shape})`,
    'under 100 ms', slowest.ms[2] < 100);
} finally {
  await session.stop();
}
