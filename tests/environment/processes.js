// Starting the scripts of the local environment as a person does, and watching
// what they print and whether their processes are still there.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export const root = path.resolve(import.meta.dirname, '../..');

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const shellQuoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// A process of its own session (so that a whole run can be ended), its output gathered.
export function startProcess(command, args, env, input = 'ignore') {
  const child = spawn(command, args, { cwd: root, env, detached: true, stdio: [input, 'pipe', 'pipe'] });
  const run = { child, output: '' };
  child.stdout.on('data', (chunk) => { run.output += chunk; });
  child.stderr.on('data', (chunk) => { run.output += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return run;
}

export async function outputShows(run, text) {
  while (!run.output.includes(text)) {
    const ended = await Promise.race([run.exited, pause(100)]);
    if (ended) {
      // What it wrote last may still be on its way.
      await Promise.race([new Promise((resolve) => run.child.once('close', resolve)), pause(2000)]);
      if (!run.output.includes(text)) throw new Error(`ended before "${text}":\n${run.output}`);
    }
  }
}

// How the run ended, or the text when it still runs after the bound.
export const endedWithin = (run, ms, text) => Promise.race([run.exited, pause(ms).then(() => text)]);

// An ended process that its parent has left to the machine's init can wait a while to be reaped:
// it counts as gone.
export const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return false;
  }
};

export async function until(done, what) {
  for (let tries = 0; tries < 120; tries += 1) {
    if (done()) return;
    await pause(500);
  }
  throw new Error(`${what} a minute after the end`);
}
