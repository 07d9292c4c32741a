// Runs the marker benchmark inside the real window and prints its figures; then reads app
// packages of 20 and 100 MB through read_file_bytes, with the web process's peak memory.
//   node tools/bench/markers/run-window.mjs <velmo executable> <benchmark bundle>
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [exe, bundle] = process.argv.slice(2).map((p) => path.resolve(p));
process.env.VELMO_EXE = exe;
const { WindowSession, descendants } = await import('../../../tests/window/harness.js');
const { tableRow } = await import('../table.mjs');

const statusOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return '';
  }
};

// The peak resident memory of the web content process below the program (through the sandbox
// launcher, when there is one).
function webProcessPeakKb(programPid) {
  for (const pid of descendants(programPid)) {
    const status = statusOf(pid);
    if (/^Name:\s*WebKitWebProces/m.test(status)) return Number(/^VmHWM:\s*(\d+)/m.exec(status)?.[1]);
  }
  return null;
}

const folder = mkdtempSync(path.join(tmpdir(), 'velmo-bench-apk-'));
const packages = [20, 100].map((mb) => {
  const file = path.join(folder, `app-${mb}.apk`);
  writeFileSync(file, Buffer.alloc(mb << 20, 7));
  return file;
});

const session = new WindowSession();
await session.start();
try {
  await session.execute(readFileSync(bundle, 'utf8'));
  await session.session('POST', '/timeouts', { script: 600_000 });
  const markers = await session.evaluate('return window.runMarkerBenchmark()');
  if (!markers.ok) throw new Error(markers.error);
  const reads = [];
  for (const file of packages) {
    const read = await session.evaluate('return window.runPackageReadBenchmark([arguments[0]])', file);
    if (!read.ok) throw new Error(read.error);
    reads.push({ ...read.value[0], peakKb: webProcessPeakKb(await session.programPid()) });
  }
  const text = await session.evaluate('return window.formatMarkerFigures(arguments[0], arguments[1])', markers.value, reads);
  console.log(text.ok ? text.value : text.error);
  const slowest = markers.value.reduce((a, b) => (b.ms > a.ms ? b : a));
  tableRow('marker scan of a 1 MB answer, slowest case', `${slowest.ms.toFixed(1)} ms (${slowest.name})`, 'under 50 ms', slowest.ms < 50);
} finally {
  await session.stop();
  rmSync(folder, { recursive: true, force: true });
}
