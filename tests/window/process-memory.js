// The program's processes and how far their resident memory rises: a figure for what a file on its
// way through the program costs each of them.
import { readFileSync, writeFileSync } from 'node:fs';
import { descendants } from './harness.js';

const statusOf = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8');
const statusKb = (pid, field) => Number(new RegExp(`^${field}:\\s*(\\d+)`, 'm').exec(statusOf(pid))[1]);

// The native process, its web content process (below a sandbox launcher, when there is one)
// and, for the figures only, its network process.
export function programProcesses(session) {
  const native = session.programPid();
  const named = (name) => descendants(native).find((pid) => new RegExp(`^Name:\\s*${name}`, 'm').test(statusOf(pid)));
  return { native, web: named('WebKitWebProces'), network: named('WebKitNetworkPr') };
}

// Starts a peak of resident memory for each process: the kernel's high-water mark is set back to
// what is resident now, which is the base the rise is measured from. Gives the function that reads
// each process's rise in bytes.
export function startPeaks(processes) {
  const bases = {};
  for (const [name, pid] of Object.entries(processes)) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    bases[name] = statusKb(pid, 'VmRSS');
  }
  return () => Object.fromEntries(Object.entries(processes).map(([name, pid]) => [name, (statusKb(pid, 'VmHWM') - bases[name]) * 1024]));
}

// "native 1.02x, web 0.51x, network 1.10x" for rises against a file's size.
export function risesText(rise, size) {
  return ['native', 'web', 'network'].map((name) => `${name} ${(rise[name] / size).toFixed(2)}x`).join(', ');
}
