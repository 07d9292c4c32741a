// Runs the rendering benchmark inside the real window and prints its figures.
//   node tools/bench/render/run-window.mjs <velmo executable> <benchmark bundle>
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [exe, bundle] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession } = await import('../../../tests/window/harness.js');

const session = new WindowSession();
await session.start();
try {
  await session.execute(readFileSync(bundle, 'utf8'));
  // The streamed answers take minutes; WebDriver's script time-out would stop them at 30 s.
  await session.session('POST', '/timeouts', { script: 1_800_000 });
  const sizes = (process.env.VELMO_RENDER_SIZES_KB || '10,50,100').split(',').map(Number);
  const result = await session.evaluate(
    'return window.formatRenderFigures(await window.runRenderBenchmark({ sizesKb: arguments[0] }))', sizes);
  if (!result.ok) throw new Error(result.error);
  console.log(result.value);
} finally {
  await session.stop();
}
