// `make run` keeps the local environment's data between runs, whichever way the
// program ends, and the environment of the tests always starts empty; every way
// a person ends `make run` stops it all and saves, and a second run beside one
// is refused. Each step starts the real emulators through the real scripts; the
// "program" is a small stand-in that leaves data behind or looks at what is
// there, or at its display. Where a step needs a terminal, util-linux `script`
// gives it one, and `make` runs the same recipe as `make run` does.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, renameSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import {
  alive, endedWithin, outputShows, pause, root, shellQuoted, startProcess, until,
} from './processes.js';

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

const start = (command, args, extraEnv = {}, input = 'ignore') => startProcess(command, args, { ...env, ...extraEnv }, input);

// A program for run-local.sh: a shell script that runs the state script into a file, then ends,
// waits, or waits adding a line to <file>.beat ten times a second.
function programFile(name, stateArguments, { thenWait, beating = false }) {
  const file = path.join(scratch, name);
  const quoted = [stateScript, ...stateArguments].map(shellQuoted).join(' ');
  const then = beating ? `while :; do echo >> '${file}.beat'; sleep 0.1; done\n` : 'exec sleep 600\n';
  writeFileSync(file, `#!/bin/sh\nnode ${quoted} > '${file}.out' || exit 1\necho "program done as $$."\n` +
    (thenWait ? then : 'exit 0\n'));
  chmodSync(file, 0o755);
  return file;
}

const beats = (program) => (existsSync(`${program}.beat`) ? readFileSync(`${program}.beat`, 'utf8').length : 0);

const readOut = (file) => JSON.parse(readFileSync(`${file}.out`, 'utf8'));

// The sessions of the stand-in programs: the clean-up ends whatever of a run is left in them.
const programSessions = new Set();
function programPid(run) {
  const pid = Number(run.output.match(/program done as (\d+)/)[1]);
  programSessions.add(execFileSync('ps', ['-o', 'sid=', '-p', String(pid)], { encoding: 'utf8' }).trim());
  return pid;
}

const running = [];
// The temporary folders of the runs without a display: their X servers name them.
const displayTemporaries = path.join(scratch, 'display-tmp');

function kill(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Gone already.
  }
}

// Whatever a failed step left: its runs, the programs' sessions, the X servers, the services.
async function endRuns() {
  for (const { child } of running) if (child.exitCode === null && child.signalCode === null) kill(-child.pid);
  for (const pid of processesNaming(displayTemporaries)) kill(pid);
  const processes = execFileSync('ps', ['-e', '-o', 'pid=,sid='], { encoding: 'utf8' }).trim().split('\n');
  for (const [pid, sid] of processes.map((line) => line.trim().split(/\s+/))) {
    if (programSessions.has(sid)) kill(Number(pid));
  }
  await new Promise((resolve) => {
    spawn('tools/firebase/emulators.sh', ['stop'], { cwd: root, env, stdio: 'ignore' }).on('exit', resolve);
  });
}


const everything = {
  signIn: 'signed in',
  projectName: 'kept',
  messages: ['still here?'],
  object: 'kept bytes',
};

afterAll(async () => {
  await endRuns();
  rmSync(scratch, { recursive: true, force: true });
});

describe('the local environment of make run', () => {
  let record;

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
    writeFileSync(path.join(failingBin, 'cp'),
      '#!/bin/sh\nfor last; do :; done\nmkdir -p "$last" && : > "$last/half"\nexit 1\n');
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

async function environmentStatus() {
  const run = start('tools/firebase/emulators.sh', ['status']);
  return { ...await run.exited, output: run.output };
}

// Its services hold the lock of the state folder until the last of them has gone.
function stateFolderFree() {
  try {
    execFileSync('flock', ['-n', path.join(env.VELMO_EMULATOR_STATE, 'lock'), 'true']);
    return true;
  } catch {
    return false;
  }
}

async function untilEnvironmentStopped() {
  for (let tries = 0; tries < 120; tries += 1) {
    const { code, output } = await environmentStatus();
    if (code === 3 && output.match(/: not running/g)?.length === 3 && stateFolderFree()) return;
    await pause(500);
  }
  throw new Error(`the environment still runs a minute after the end:\n${(await environmentStatus()).output}`);
}

// make runs this recipe as it runs `make run`'s.
function makeCommand(name, program) {
  const file = path.join(scratch, `${name}.mk`);
  writeFileSync(file, `run:\n\t${shellQuoted(path.join(root, 'tools/run/run-local.sh'))} ${shellQuoted(program)}\n`);
  return `make -s -f ${shellQuoted(file)} run`;
}

function expectSaved(data, email) {
  expect(existsSync(path.join(data, 'firestore/velmo/velmo.overall_export_metadata'))).toBe(true);
  expect(readFileSync(path.join(data, 'auth/auth_export/accounts.json'), 'utf8')).toContain(email);
}

describe('every way a person ends make run', () => {
  // How make run was started in the terminal: the command that the terminal runs, then what is typed into it.
  const terminals = [
    ['a job of an interactive shell in it', (make) => ['bash --norc --noprofile -i', `${make}\n`]],
    ['the leader of its session (as script -c starts it)', (make) => [make, '']],
  ];
  it.each(terminals)('stops every service and saves when the terminal closes, with make run %s', async (how, typed) => {
    const name = `closed-${terminals.findIndex(([other]) => other === how)}`;
    const data = path.join(scratch, `${name}-data`);
    const email = `${name}-${Date.now()}@example.com`;
    const [command, input] = typed(makeCommand(name, programFile(name, ['write', email], { thenWait: true })));
    const terminal = start('script', ['-qfec', command, '/dev/null'], { VELMO_LOCAL_DATA: data }, 'pipe');
    running.push(terminal);
    terminal.child.stdin.write(input);
    await outputShows(terminal, 'program done as');
    const pid = programPid(terminal);
    const before = await environmentStatus();
    expect(before.code, `${before.output}\n${terminal.output}`).toBe(0);
    // The terminal window closes: its end of the pseudo-terminal goes with it.
    process.kill(terminal.child.pid, 'SIGKILL');
    await untilEnvironmentStopped();
    expect(alive(pid)).toBe(false);
    expectSaved(data, email);
  });

  // The services of a start as soon as it has launched all three.
  async function launchedServices(run) {
    const files = ['auth', 'firestore', 'storage'].map((service) => path.join(env.VELMO_EMULATOR_STATE, `${service}.pid`));
    while (!files.every((file) => existsSync(file) && readFileSync(file, 'utf8').endsWith('\n'))) {
      const ended = await Promise.race([run.exited, pause(20)]);
      if (ended) throw new Error(`ended before its services were launched:\n${run.output}`);
    }
    return files.map((file) => Number(readFileSync(file, 'utf8')));
  }

  // A start that takes its time, as on a busy machine: the Storage stand-in begins to answer only
  // two minutes after its launch (the marker file says when it has begun to wait).
  function slowStorage(name) {
    const bin = path.join(scratch, `${name}-bin`);
    const waiting = path.join(scratch, `${name}-storage-waits`);
    mkdirSync(bin);
    const node = execFileSync('sh', ['-c', 'command -v node'], { encoding: 'utf8' }).trim();
    writeFileSync(path.join(bin, 'node'),
      `#!/bin/sh\ncase "$*" in *storage-standin*) : > '${waiting}'; sleep 120 ;; esac\nexec '${node}' "$@"\n`);
    chmodSync(path.join(bin, 'node'), 0o755);
    return { PATH: `${bin}:${process.env.PATH}`, waiting };
  }

  const duringStartData = path.join(scratch, 'during-start-data');
  const duringStart = [
    ['its terminal closes, make run a job of an interactive shell in it', true, (run) => process.kill(run.child.pid, 'SIGKILL')],
    ['its terminal closes, make run the leader of its session', false, (run) => process.kill(run.child.pid, 'SIGKILL')],
    ['Ctrl-C in its terminal', false, (run) => run.child.stdin.write('\x03')],
    ['TERM to its script', null, (run) => process.kill(run.child.pid, 'SIGTERM')],
  ];
  it.each(duringStart)('stops what the start started, at once, when %s during it', async (how, inShell, end) => {
    const name = `during-start-${duringStart.findIndex(([other]) => other === how)}`;
    const program = programFile(name, ['write', `${name}@example.com`], { thenWait: true });
    const { waiting, ...slow } = slowStorage(name);
    const runEnv = { VELMO_LOCAL_DATA: duringStartData, ...slow };
    let run;
    if (inShell === null) {
      run = start('tools/run/run-local.sh', [program], runEnv);
    } else {
      const [command, input] = terminals[inShell ? 0 : 1][1](makeCommand(name, program));
      run = start('script', ['-qfec', command, '/dev/null'], runEnv, 'pipe');
      run.child.stdin.write(input);
    }
    running.push(run);
    const services = await launchedServices(run);
    await until(() => existsSync(waiting), 'the Storage stand-in has not begun to wait');
    expect(services.filter(alive), run.output).toEqual(services);
    end(run);
    await untilEnvironmentStopped();
    expect(services.filter(alive)).toEqual([]);
    expect(existsSync(`${program}.out`)).toBe(false);
    if (inShell === null) expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
  });

  it('starts and saves as ever after each of those ends', async () => {
    const email = `after-start-ends-${Date.now()}@example.com`;
    const program = programFile('after-start-ends', ['write', email], { thenWait: false });
    const run = start('tools/run/run-local.sh', [program], { VELMO_LOCAL_DATA: duringStartData });
    running.push(run);
    expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
    expectSaved(duringStartData, email);
  });

  it('refuses a second run started beside one with one line; TERM ends the first at once and saves', async () => {
    const data = path.join(scratch, 'twice-data');
    const email = `twice-${Date.now()}@example.com`;
    const program = programFile('twice', ['write', email], { thenWait: true });
    const runs = [0, 1].map(() => start('tools/run/run-local.sh', [program], { VELMO_LOCAL_DATA: data }));
    running.push(...runs);
    const refused = await Promise.race(runs.map((run) => run.exited.then(() => run)));
    expect(await refused.exited, refused.output).toEqual({ code: 1, signal: null });
    expect(refused.output.trim().split('\n'), refused.output)
      .toEqual([expect.stringContaining('the local environment is already starting or running')]);
    const first = runs.find((run) => run !== refused);
    await outputShows(first, 'program done as');
    const pid = programPid(first);
    expect((await environmentStatus()).code).toBe(0);
    process.kill(first.child.pid, 'SIGTERM');
    // The stand-in program would wait ten minutes on its own.
    const ended = await endedWithin(first, 60_000, 'still running a minute after TERM');
    expect(ended, first.output).toEqual({ code: 0, signal: null });
    expect(alive(pid)).toBe(false);
    expect(first.output).toContain(`saved the accounts in ${data}/auth`);
    await untilEnvironmentStopped();
    expectSaved(data, email);
  });

  // The services that the state folder's pid files name, ended outright as a crash would.
  function crashServices() {
    for (const service of ['auth', 'firestore', 'storage']) {
      const pid = Number(readFileSync(path.join(env.VELMO_EMULATOR_STATE, `${service}.pid`), 'utf8'));
      process.kill(-pid, 'SIGKILL');
    }
  }

  it('never stops the environment of a run that goes on: not by hand, not by the advice of a refusal', async () => {
    const data = path.join(scratch, 'owned-data');
    const email = `owned-${Date.now()}@example.com`;
    const first = start('tools/run/run-local.sh', [programFile('owned', ['write', email], { thenWait: true })],
      { VELMO_LOCAL_DATA: data });
    running.push(first);
    await outputShows(first, 'program done as');
    programPid(first);
    const second = start('tools/run/run-local.sh', [programFile('owned-second', ['write', email], { thenWait: true })],
      { VELMO_LOCAL_DATA: data });
    running.push(second);
    expect(await second.exited, second.output).toEqual({ code: 1, signal: null });
    expect(second.output).toContain(`already starting or running for another run (pid ${first.child.pid}: `);
    expect(second.output).not.toMatch(/emulators\.sh stop/);
    const stopped = start('tools/firebase/emulators.sh', ['stop']);
    expect(await stopped.exited, stopped.output).toEqual({ code: 1, signal: null });
    expect(stopped.output).toContain('not stopped: the local environment belongs to a run that is still going');
    expect((await environmentStatus()).code).toBe(0);
    process.kill(first.child.pid, 'SIGTERM');
    expect(await first.exited, first.output).toEqual({ code: 0, signal: null });
    await untilEnvironmentStopped();
    expectSaved(data, email);
  });

  it('a run whose services are gone never stops those of the run that started since', async () => {
    const data = path.join(scratch, 'successor-data');
    const email = `successor-${Date.now()}@example.com`;
    const runs = ['crashed', 'successor'].map((name) => () => {
      const run = start('tools/run/run-local.sh', [programFile(name, ['write', `${name}-${email}`], { thenWait: true })],
        { VELMO_LOCAL_DATA: data });
      running.push(run);
      return run;
    });
    const crashed = runs[0]();
    await outputShows(crashed, 'program done as');
    programPid(crashed);
    crashServices();
    await untilEnvironmentStopped();
    const successor = runs[1]();
    await outputShows(successor, 'program done as');
    programPid(successor);
    process.kill(crashed.child.pid, 'SIGTERM');
    expect(await crashed.exited, crashed.output).toEqual({ code: 1, signal: null });
    expect(crashed.output).toContain('not stopped: the local environment belongs to a run that is still going');
    const status = await environmentStatus();
    expect(status.code, status.output).toBe(0);
    process.kill(successor.child.pid, 'SIGTERM');
    expect(await successor.exited, successor.output).toEqual({ code: 0, signal: null });
    await untilEnvironmentStopped();
    expectSaved(data, `successor-${email}`);
  });

  it('advises the stop only for what a run left when it was killed outright, and the advice stops it', async () => {
    const data = path.join(scratch, 'left-data');
    const killed = start('tools/run/run-local.sh', [programFile('left', ['write', `left-${Date.now()}@example.com`], { thenWait: true })],
      { VELMO_LOCAL_DATA: data });
    running.push(killed);
    await outputShows(killed, 'program done as');
    const pid = programPid(killed);
    process.kill(-killed.child.pid, 'SIGKILL');
    process.kill(-pid, 'SIGKILL');
    await killed.exited;
    expect((await environmentStatus()).code).toBe(0);
    const refused = start('tools/run/run-local.sh', [programFile('left-next', ['read', '{}'], { thenWait: false })],
      { VELMO_LOCAL_DATA: data });
    running.push(refused);
    expect(await refused.exited, refused.output).toEqual({ code: 1, signal: null });
    const advice = refused.output.match(/stop it with (\S+ stop)$/m);
    expect(advice, refused.output).not.toBeNull();
    const stopped = start('sh', ['-c', advice[1]]);
    expect(await stopped.exited, stopped.output).toEqual({ code: 0, signal: null });
    await untilEnvironmentStopped();
  });

  // How make run was started in the terminal, and how it shows that make ended with status 0.
  const suspendedIn = [
    ['a job of an interactive shell in it', ['bash --norc --noprofile -i', (make) => `${make}; echo "make run ended: $?"; exit\n`],
      (terminal) => outputShows(terminal, 'make run ended: 0')],
    ['the leader of its session', [null, () => ''],
      async (terminal) => expect(await terminal.exited, terminal.output).toEqual({ code: 0, signal: null })],
  ];
  it.each(suspendedIn)('goes on after Ctrl-Z in its terminal, and Ctrl-C then ends it, with make run %s', async (how, [shell, typed], endedWell) => {
    const name = `suspended-${suspendedIn.findIndex(([other]) => other === how)}`;
    const data = path.join(scratch, `${name}-data`);
    const email = `${name}-${Date.now()}@example.com`;
    const program = programFile(name, ['write', email], { thenWait: true, beating: true });
    const make = makeCommand(name, program);
    const [command, input] = [shell ?? make, typed(make)];
    const terminal = start('script', ['-qfec', command, '/dev/null'], { VELMO_LOCAL_DATA: data }, 'pipe');
    running.push(terminal);
    terminal.child.stdin.write(input);
    await outputShows(terminal, 'program done as');
    const pid = programPid(terminal);
    terminal.child.stdin.write('\x1a');
    // Stopped, the program would beat no more: two seconds of beats are well past the terminal's stop.
    const before = beats(program);
    await until(() => beats(program) >= before + 20, 'the program beats no more');
    terminal.child.stdin.write('\x03');
    await endedWell(terminal);
    expect(alive(pid)).toBe(false);
    expectSaved(data, email);
  });

  it('ends make run with status 0 on Ctrl-C in its terminal; a second Ctrl-C in the save loses nothing', async () => {
    const data = path.join(scratch, 'interrupted-data');
    const email = `interrupted-${Date.now()}@example.com`;
    const command = makeCommand('interrupted', programFile('interrupted', ['write', email], { thenWait: true }));
    // script -e ends with make's status.
    const terminal = start('script', ['-qfec', command, '/dev/null'], { VELMO_LOCAL_DATA: data }, 'pipe');
    running.push(terminal);
    await outputShows(terminal, 'program done as');
    programPid(terminal);
    terminal.child.stdin.write('\x03');
    await outputShows(terminal, `saving into ${data}`);
    terminal.child.stdin.write('\x03');
    expect(await terminal.exited, terminal.output).toEqual({ code: 0, signal: null });
    expect(terminal.output).toContain(`saved Cloud Firestore's data in ${data}/firestore`);
    expect(terminal.output).toContain(`saved the accounts in ${data}/auth`);
    expectSaved(data, email);
  });
});

// Every process whose command line names the folder.
function processesNaming(folder) {
  const processes = execFileSync('ps', ['-e', '-o', 'pid=,args='], { encoding: 'utf8' }).trim().split('\n');
  return processes.filter((line) => line.includes(folder)).map((line) => Number(line.trim().split(/\s+/)[0]));
}


describe('the X server of make run without a display', () => {
  // As for a real Firebase project, the run starts no emulators: the display needs none.
  const realProject = path.join(scratch, 'firebase-project.json');
  writeFileSync(realProject, '{}');

  // A property of the screen, set by a client that then leaves: an X server resets (and forgets it)
  // when its last client has left, and a client that connects during the reset can hang.
  const displayMark = '_VELMO_TEST_MARK';

  // A program for run-local.sh that, however it is ended (USR1 stands in for Quit), first takes a
  // moment, as velmo does while it ends its runs, and then looks whether its display still answers
  // (a small X client: a slow one could outlast the grace of an ended program on a busy machine),
  // and whether it is the same display, not one reset since the mark was set on it.
  function displayProgram(name) {
    const file = path.join(scratch, name);
    writeFileSync(file, `#!/bin/sh
end() {
  sleep 1
  if ! xdotool getdisplaygeometry > /dev/null 2>&1; then echo lost
  elif xprop -root ${displayMark} | grep -q kept; then echo answered
  else echo reset; fi > '${file}.end'
  exit 0
}
trap end TERM INT HUP USR1
echo "program done as $$ under $PPID."
while :; do sleep 0.1; done
`);
    chmodSync(file, 0o755);
    return file;
  }

  // How the run is ended: whether it runs in a terminal, what ends it, how the run's first process ends.
  const clean = { code: 0, signal: null };
  const ways = [
    ['Quit in the tray menu', false, (run, pid) => process.kill(pid, 'SIGUSR1'), clean],
    ['Ctrl-C in its terminal', true, (run) => run.child.stdin.write('\x03'), clean],
    ['TERM to its script', false, (run) => process.kill(run.child.pid, 'SIGTERM'), clean],
    ['a closed terminal', true, (run) => process.kill(run.child.pid, 'SIGKILL'), { code: null, signal: 'SIGKILL' }],
  ];
  it.each(ways)('keeps the display until the program has ended, then ends it and leaves nothing, on %s',
    async (how, inTerminal, end, exit) => {
      const name = `display-${ways.findIndex(([other]) => other === how)}`;
      const program = displayProgram(name);
      const temporary = path.join(displayTemporaries, name);
      mkdirSync(temporary, { recursive: true });
      const runEnv = { DISPLAY: undefined, TMPDIR: temporary, VELMO_FIREBASE_CONFIG: realProject };
      const run = inTerminal
        ? start('script', ['-qfec', makeCommand(name, program), '/dev/null'], runEnv, 'pipe')
        : start('tools/run/run-local.sh', [program], runEnv);
      running.push(run);
      await outputShows(run, 'program done as');
      const pid = programPid(run);
      const runScript = Number(run.output.match(/program done as \d+ under (\d+)\./)[1]);
      expect(processesNaming(temporary), run.output).not.toEqual([]);
      // The screenshot command that the run names reaches the display.
      const command = run.output.match(/\[run\] {3}(DISPLAY=.*) velmo\.png/)[1];
      execFileSync('sh', ['-c', `${command} ${shellQuoted(`${program}-now.png`)}`]);
      const [displayEnv] = command.match(/^DISPLAY=\S+ XAUTHORITY=\S+/);
      execFileSync('sh', ['-c', `${displayEnv} xprop -root -f ${displayMark} 8s -set ${displayMark} kept`]);
      end(run, pid);
      await until(() => !alive(runScript), 'the run still goes');
      expect(await run.exited, run.output).toEqual(exit);
      const looked = existsSync(`${program}.end`) ? readFileSync(`${program}.end`, 'utf8').trim() : 'killed first';
      expect(looked, run.output).toBe('answered');
      expect(processesNaming(temporary)).toEqual([]);
      expect(readdirSync(temporary)).toEqual([]);
    });

  // The X server takes a while to start; TERM comes meanwhile, or no end at all.
  it.each([['TERM while its display starts', true], ['no end during the start', false]])(
    'starts the program only when nothing ended the run during its start: %s', async (how, ended) => {
      const name = `display-slow-${ended}`;
      const temporary = path.join(displayTemporaries, name);
      const slowBin = path.join(scratch, `${name}-bin`);
      mkdirSync(temporary, { recursive: true });
      mkdirSync(slowBin);
      const starting = path.join(scratch, `${name}-starting`);
      const xvfb = execFileSync('sh', ['-c', 'command -v Xvfb'], { encoding: 'utf8' }).trim();
      writeFileSync(path.join(slowBin, 'Xvfb'), `#!/bin/sh\n: > '${starting}'\nsleep 2\nexec '${xvfb}' "$@"\n`);
      chmodSync(path.join(slowBin, 'Xvfb'), 0o755);
      const run = start('tools/run/run-local.sh', [displayProgram(name)],
        { DISPLAY: undefined, TMPDIR: temporary, VELMO_FIREBASE_CONFIG: realProject, PATH: `${slowBin}:${process.env.PATH}` });
      running.push(run);
      await until(() => existsSync(starting), 'the display has not begun to start');
      if (!ended) {
        await outputShows(run, 'program done as');
        programPid(run);
      }
      process.kill(run.child.pid, 'SIGTERM');
      expect(await run.exited, run.output).toEqual(clean);
      expect(run.output.includes('program done as')).toBe(!ended);
      expect(processesNaming(temporary)).toEqual([]);
      expect(readdirSync(temporary)).toEqual([]);
    });
});

describe('the Claude Code that the program of make run finds', () => {
  it('is the one installed with the npm packages, before any other on PATH, when the user has none of their own', async () => {
    // The program looks for `claude` in the folder it was started from, and starts that name
    // through PATH; this one says where each of the two leads.
    const program = path.join(scratch, 'claude-code');
    writeFileSync(program, `#!/bin/sh\n{ readlink -f claude; readlink -f "$(command -v claude)"; } > '${program}.out'\n`);
    chmodSync(program, 0o755);
    const decoy = path.join(scratch, 'decoy-bin');
    mkdirSync(decoy);
    writeFileSync(path.join(decoy, 'claude'), '#!/bin/sh\n');
    chmodSync(path.join(decoy, 'claude'), 0o755);
    const realProject = path.join(scratch, 'claude-code-project.json');
    writeFileSync(realProject, '{}');
    const run = start('tools/run/run-local.sh', [program],
      { VELMO_FIREBASE_CONFIG: realProject, PATH: `${decoy}:${process.env.PATH}` });
    running.push(run);
    expect(await run.exited, run.output).toEqual({ code: 0, signal: null });
    const installed = realpathSync(path.join(root, 'node_modules/.bin/claude'));
    expect(readFileSync(`${program}.out`, 'utf8').split('\n')).toEqual([installed, installed, '']);
  });
});
