// `make test` beside `make run`: refused at once, before it builds anything; and
// one Ctrl-C ends the whole run of the layers. The layers here are stand-ins
// that end as the real ones do on Ctrl-C: with a status of their own.
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { endedWithin, outputShows, startProcess, until } from './processes.js';

const scratch = mkdtempSync(path.join(tmpdir(), 'velmo-make-test-'));
const env = { ...process.env, VELMO_EMULATOR_STATE: path.join(scratch, 'state') };
// A make test run inside make test must not join the outer make's jobs.
for (const name of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL']) delete env[name];
const runs = [];

function start(command, args, extraEnv = {}, input = 'ignore') {
  const run = startProcess(command, args, { ...env, ...extraEnv }, input);
  runs.push(run);
  return run;
}

afterAll(async () => {
  for (const { child } of runs) {
    if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGKILL');
  }
  const stopped = start('tools/firebase/emulators.sh', ['stop']);
  await stopped.exited;
  rmSync(scratch, { recursive: true, force: true });
});

describe('make test', () => {
  it('is refused within seconds, before it builds anything, while make run\'s environment is up', async () => {
    const up = start('tools/firebase/emulators.sh', ['start', '--data', path.join(scratch, 'local-data')]);
    expect(await up.exited, up.output).toEqual({ code: 0, signal: null });
    const build = path.join(scratch, 'build');
    const test = start('make', ['test', `BUILD=${build}`]);
    // Without the refusal the build begins: its folder appears within seconds, and the test ends there.
    let ended;
    await until(() => {
      ended = test.child.exitCode ?? test.child.signalCode ?? (existsSync(build) ? 'building' : undefined);
      return ended !== undefined;
    }, 'make test neither refused nor began to build');
    expect(ended, test.output).toBe(2);
    expect(test.output).toContain('the local Firebase environment is up');
    expect(test.output).toContain(`Data kept in: ${path.join(scratch, 'local-data')}`);
    expect(test.output).not.toContain('[setup]');
    const stopped = start('tools/firebase/emulators.sh', ['stop']);
    expect(await stopped.exited, stopped.output).toEqual({ code: 0, signal: null });
  });

  it('ends at the first Ctrl-C, whatever the layer that runs does with it', async () => {
    const bin = path.join(scratch, 'layers-bin');
    mkdirSync(bin);
    const started = path.join(scratch, 'layers-started');
    for (const layer of ['ctest', 'npx']) {
      writeFileSync(path.join(bin, layer),
        `#!/bin/sh\necho ${layer} >> '${started}'\ntrap 'echo "${layer} interrupted"; exit 130' INT\n` +
        'echo "layer runs"\nwhile :; do sleep 0.1; done\n');
      chmodSync(path.join(bin, layer), 0o755);
    }
    const build = path.join(scratch, 'layers-build');
    mkdirSync(build);
    const terminal = start('script', ['-qfec', `tools/test/run-all.sh ${build}`, '/dev/null'],
      { PATH: `${bin}:${process.env.PATH}` }, 'pipe');
    await outputShows(terminal, 'layer runs');
    terminal.child.stdin.write('\x03');
    await outputShows(terminal, 'ctest interrupted');
    const ended = await endedWithin(terminal, 60_000, 'still running a minute after Ctrl-C');
    expect(ended, terminal.output).toEqual({ code: 130, signal: null });
    expect(readFileSync(started, 'utf8')).toBe('ctest\n');
  });
});
