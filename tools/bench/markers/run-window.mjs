// Runs the marker benchmark inside the real window and prints its figures; then reads app
// packages of 64 MiB and 300 MB through read_file_bytes, with how far each of the program's
// processes (the native one and its web process) rose above what it held before the read.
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

const statusKb = (pid, field) => Number(new RegExp(`^${field}:\\s*(\\d+)`, 'm').exec(statusOf(pid))?.[1]);

// The program and its web content process (below the sandbox launcher, when there is one).
function programProcesses(programPid) {
  const web = descendants(programPid).find((pid) => /^Name:\s*WebKitWebProces/m.test(statusOf(pid)));
  return { native: programPid, web };
}

// Sets each process's high-water mark back to what it holds now; gives the function that
// reads how far each rose since, in KiB.
function startPeaks(processes) {
  const bases = Object.fromEntries(Object.entries(processes).map(([name, pid]) => {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return [name, statusKb(pid, 'VmRSS')];
  }));
  return () => Object.fromEntries(Object.entries(processes).map(([name, pid]) => [name, statusKb(pid, 'VmHWM') - bases[name]]));
}

const folder = mkdtempSync(path.join(tmpdir(), 'velmo-bench-apk-'));
const packages = [64 << 20, 300e6].map((bytes) => {
  const file = path.join(folder, `app-${bytes}.apk`);
  writeFileSync(file, Buffer.alloc(bytes, 7));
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
    const peaks = startPeaks(programProcesses(session.programPid()));
    const read = await session.evaluate('return window.runPackageReadBenchmark([arguments[0]])', file);
    if (!read.ok) throw new Error(read.error);
    reads.push({ ...read.value[0], riseKb: peaks() });
  }
  const text = await session.evaluate('return window.formatMarkerFigures(arguments[0], arguments[1])', markers.value, reads);
  console.log(text.ok ? text.value : text.error);
  const slowest = markers.value.reduce((a, b) => (b.ms > a.ms ? b : a));
  tableRow('marker scan of a 1 MB answer, slowest case', `${slowest.ms.toFixed(1)} ms (${slowest.name})`, 'under 50 ms', slowest.ms < 50);
  for (const { bytes, riseKb } of reads) {
    const times = Object.fromEntries(Object.entries(riseKb).map(([name, kb]) => [name, (kb * 1024) / bytes]));
    const size = bytes % (1 << 20) === 0 ? `${bytes >> 20} MiB` : `${bytes / 1e6} MB`;
    tableRow(`read_file_bytes of ${size}, peak rise native / web`,
      `${times.native.toFixed(2)}x / ${times.web.toFixed(2)}x`, 'under 3x each', times.native < 3 && times.web < 3);
  }
} finally {
  await session.stop();
  rmSync(folder, { recursive: true, force: true });
}
