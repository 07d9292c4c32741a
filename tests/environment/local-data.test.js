// `make run` keeps the local environment's data between runs, whichever way the
// program ends, and the environment of the tests always starts empty. Each step
// starts the real emulators through the real scripts; the "program" is a small
// stand-in that leaves data behind or looks at what is there.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

const root = path.resolve(import.meta.dirname, '../..');
const stateScript = path.join(root, 'tests/environment/local-state.mjs');
const scratch = mkdtempSync(path.join(tmpdir(), 'velmo-local-data-'));
const dataFolder = path.join(scratch, 'local-data');
const env = {
  ...process.env,
  VELMO_EMULATOR_STATE: path.join(scratch, 'state'),
  VELMO_LOCAL_DATA: dataFolder,
  // The local default, even on a machine that holds a real project's configuration.
  VELMO_FIREBASE_CONFIG: path.join(scratch, 'no-firebase-project.json'),
  // The stand-in program draws nothing, so no X server is needed.
  DISPLAY: ':velmo-no-window',
};

function start(command, args, extraEnv = {}) {
  const child = spawn(command, args,
    { cwd: root, env: { ...env, ...extraEnv }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, output: '' };
  child.stdout.on('data', (chunk) => { run.output += chunk; });
  child.stderr.on('data', (chunk) => { run.output += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return run;
}

async function outputShows(run, text) {
  while (!run.output.includes(text)) {
    const ended = await Promise.race([run.exited, new Promise((resolve) => setTimeout(resolve, 100))]);
    if (ended) throw new Error(`ended before "${text}":\n${run.output}`);
  }
}

// A program for run-local.sh: a shell script that runs the state script into a file.
function programFile(name, stateArguments, { thenWait }) {
  const file = path.join(scratch, name);
  const quoted = [stateScript, ...stateArguments].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  writeFileSync(file, `#!/bin/sh\nnode ${quoted} > '${file}.out' || exit 1\necho "program done"\n` +
    (thenWait ? 'exec sleep 600\n' : 'exit 0\n'));
  chmodSync(file, 0o755);
  return file;
}

const readOut = (file) => JSON.parse(readFileSync(`${file}.out`, 'utf8'));

const everything = {
  signIn: 'signed in',
  projectName: 'kept',
  messages: ['still here?'],
  object: 'kept bytes',
};

describe('the local environment of make run', () => {
  let record;
  const running = [];

  afterAll(async () => {
    for (const run of running) if (run.child.exitCode === null) process.kill(-run.child.pid, 'SIGKILL');
    await new Promise((resolve) => {
      spawn('tools/firebase/emulators.sh', ['stop'], { cwd: root, env, stdio: 'ignore' }).on('exit', resolve);
    });
    rmSync(scratch, { recursive: true, force: true });
  });

  it('keeps what was written when the run is ended by Ctrl-C', async () => {
    const program = programFile('write', ['write', `kept-${Date.now()}@example.com`], { thenWait: true });
    const run = start('tools/run/run-local.sh', [program]);
    running.push(run);
    await outputShows(run, 'program done');
    record = readOut(program);
    // Without a terminal, Ctrl-C reaches the script's process group; a clean end is status 0.
    process.kill(-run.child.pid, 'SIGINT');
    expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
    expect(run.output).toContain(`saved Cloud Firestore's data in ${dataFolder}/firestore`);
    expect(run.output).toContain(`saved the accounts in ${dataFolder}/auth`);
  });

  it('finds it all at the next run, which ends when the program closes', async () => {
    // As after a loss of power between a save's two renames: only the new save has a name.
    renameSync(path.join(dataFolder, 'firestore'), path.join(dataFolder, 'firestore.new'));
    renameSync(path.join(dataFolder, 'auth'), path.join(dataFolder, 'auth.new'));
    const program = programFile('read', ['read', JSON.stringify(record)], { thenWait: false });
    const run = start('tools/run/run-local.sh', [program]);
    running.push(run);
    expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
    expect(readOut(program)).toEqual(everything);
  });

  it('stops every service and keeps the last save when a save fails', async () => {
    const started = start('tools/firebase/emulators.sh', ['start', '--data', dataFolder]);
    running.push(started);
    expect(await started.exited, started.output).toEqual({ code: 0, signal: null });
    // The Firestore save's export request is built by node; the accounts' export is copied into
    // the data folder, and this copy breaks off half-way. The services already run.
    const failingBin = path.join(scratch, 'failing-bin');
    mkdirSync(failingBin);
    writeFileSync(path.join(failingBin, 'node'), '#!/bin/sh\nexit 1\n');
    writeFileSync(path.join(failingBin, 'cp'), '#!/bin/sh\nfor last; do :; done\nmkdir -p "$last" && : > "$last/half"\nexit 1\n');
    for (const name of ['node', 'cp']) chmodSync(path.join(failingBin, name), 0o755);
    const previousAuth = path.join(dataFolder, 'auth/the previous save');
    writeFileSync(previousAuth, '');
    const stopped = start('tools/firebase/emulators.sh', ['stop'], { PATH: `${failingBin}:${process.env.PATH}` });
    expect(await stopped.exited, stopped.output).toEqual({ code: 1, signal: null });
    expect(stopped.output).toContain("could not save Cloud Firestore's data");
    expect(stopped.output).toContain('could not save the accounts');
    expect(existsSync(previousAuth)).toBe(true);
    expect(existsSync(path.join(dataFolder, 'auth.new'))).toBe(false);
    const status = start('tools/firebase/emulators.sh', ['status']);
    expect(await status.exited, status.output).toEqual({ code: 3, signal: null });
    expect(status.output.match(/: not running/g)).toHaveLength(3);
    expect(existsSync(path.join(dataFolder, 'firestore/velmo/velmo.overall_export_metadata'))).toBe(true);
  });

  it('starts the tests empty beside the kept data', async () => {
    const run = start('tools/firebase/with-emulators.sh', ['node', stateScript, 'read', JSON.stringify(record)]);
    running.push(run);
    expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
    const seen = JSON.parse(run.output.split('\n').find((line) => line.startsWith('{')));
    expect(seen).toEqual({ signIn: 'auth/user-not-found', projectName: null, messages: null, object: null });
  });
});
