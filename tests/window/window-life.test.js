// Window life of the real program under Xvfb: a close request hides the window
// while the process and the page go on, the tray menu brings it back or quits
// (also in the middle of a run, whose Claude Code it ends), a close without a
// tray host that minimizes instead, the hidden page's keep-alive rhythm, a start
// without a system bus, the end signals that end it as Quit does (but not a hangup
// it was started with ignored), and a second start in the same session.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WindowSession, executable, processAlive } from './harness.js';
import { clickTrayItem, startPrivateBus, startTrayHost, trayMenu } from './tray-bus.js';
import { buildWindowTool, requestClose, requestCloseWatchingMinimize, windowState } from './x-window.js';

// The window tests' build of the program, whose keep-alive interval is one second.
const keepAliveExecutable = process.env.VELMO_KEEPALIVE_EXE
  ? path.resolve(process.env.VELMO_KEEPALIVE_EXE)
  : path.join(path.dirname(executable), 'velmo_keepalive_test');
const KEEPALIVE_SECONDS = 1;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the program on a private session bus (where its tray menu is exported)
// and with a system bus address where nothing listens.
async function startOnPrivateBus(session, bus, options = {}) {
  await session.start({
    ...options,
    extraEnv: {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${path.join(bus.folder, 'no-system-bus')}`,
      // The accessibility bridge would add a second, silent connection to the bus.
      NO_AT_BRIDGE: '1',
    },
  });
}

// A program of its own on a private session bus for the cases of the calling describe block,
// with a tray host there unless `trayHost` is false; `bus` and `tool` are set once it has started.
function programOnPrivateBus({ trayHost = true, ...options } = {}) {
  const desktop = { session: new WindowSession(), bus: null, tool: null, host: null };
  beforeAll(async () => {
    desktop.tool = buildWindowTool();
    desktop.bus = await startPrivateBus();
    if (trayHost) desktop.host = await startTrayHost(desktop.bus);
    await startOnPrivateBus(desktop.session, desktop.bus, options);
  });
  afterAll(async () => {
    await desktop.session.stop();
    desktop.host?.stop();
    desktop.bus?.stop();
  });
  return desktop;
}

const keepAliveEvaluations = (output) => (output.match(/\[automation\] evaluate: void\(0\)/g) ?? []).length;

// The program's output as read so far, after a round trip to the driver: the window checks block
// this process, so an evaluation written just before the window changed may not have been read yet.
async function outputSoFar(session) {
  await session.execute('return true');
  return session.driver.output;
}

// A Claude Code stand-in that records its pid and then runs for ten minutes.
function homeWithSlowClaude() {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-life-'));
  const pidFile = path.join(home, 'claude.pid');
  const claude = path.join(home, '.local/bin/claude');
  mkdirSync(path.dirname(claude), { recursive: true });
  writeFileSync(claude, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 600\n`);
  chmodSync(claude, 0o755);
  return { home, pidFile };
}


// One program through its life, case after case: start, close, Show, Quit.
describe('closing to the tray, the tray menu and Quit', () => {
  const session = new WindowSession();
  const { home, pidFile } = homeWithSlowClaude();
  let bus;
  let host;
  let tool;
  let programPid;

  beforeAll(async () => {
    tool = buildWindowTool();
    bus = await startPrivateBus();
    host = await startTrayHost(bus);
    await startOnPrivateBus(session, bus, { home, recordExit: true });
    programPid = session.programPid();
  });
  afterAll(async () => {
    await session.stop();
    if (existsSync(pidFile)) {
      const claudePid = Number(readFileSync(pidFile, 'utf8'));
      if (processAlive(claudePid)) process.kill(claudePid, 'SIGTERM');
    }
    host?.stop();
    bus?.stop();
  });

  it('starts without a system bus: prints the keep-awake failure and reports sleep prevention inactive', async () => {
    expect(programPid).toBeGreaterThan(0);
    expect(session.driver.output).toContain('[Power] Failed to set execution state');
    expect(session.driver.output).not.toContain('[Power] Sleep prevention active');
    const status = await session.evaluate('return await window.velmoHost.core.invoke("get_sleep_status")');
    expect(status).toEqual({ ok: true, value: { active: false } });
  });

  it('hides the window on a close request while the process and the page go on', async () => {
    expect(windowState(session, tool)).toMatch(/^viewable /);
    await session.execute('window.__ticks = 0; setInterval(() => { window.__ticks += 1; }, 50); return true');

    requestClose(session, tool);
    await session.waitFor(() => windowState(session, tool).startsWith('unmapped'));

    const ticksWhenHidden = await session.execute('return window.__ticks');
    await session.waitFor(async () => (await session.execute('return window.__ticks')) >= ticksWhenHidden + 5);
    const status = await session.evaluate('return await window.velmoHost.core.invoke("get_sleep_status")');
    expect(status.ok).toBe(true);
    expect(session.programPid()).toBe(programPid);
    expect(windowState(session, tool)).toBe('unmapped unfocused');
  });

  it('offers "Show" then "Quit" in the tray menu, and Show brings the window back focused', async () => {
    const menu = await session.waitFor(() => trayMenu(bus.address, programPid));
    expect(menu.items.map((item) => item.label)).toEqual(['Show', 'Quit']);

    expect(clickTrayItem(bus.address, menu, 'Show')).toBe(true);
    await session.waitFor(() => windowState(session, tool) === 'viewable focused');
  });

  it('ends with exit code 0 on Quit while a run_claude is still running, and ends that run\'s Claude Code', async () => {
    const workDir = mkdtempSync(path.join(tmpdir(), 'velmo-life-work-'));
    await session.execute(`
      window.__run = 'pending';
      window.velmoHost.core.invoke('run_claude', {
        onEvent: new window.velmoHost.core.Channel(() => {}), workDir: arguments[0], prompt: 'x', projectId: 'p',
      }).then(() => { window.__run = 'resolved'; }, (error) => { window.__run = 'rejected: ' + error; });
      return true;`, workDir);
    await session.waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim() !== '');
    const claudePid = Number(readFileSync(pidFile, 'utf8'));
    expect(processAlive(claudePid)).toBe(true);
    expect(await session.execute('return window.__run')).toBe('pending');

    const menu = trayMenu(bus.address, programPid);
    clickTrayItem(bus.address, menu, 'Quit');
    const status = await session.waitFor(() => session.exitStatus() !== null && { code: session.exitStatus() });
    expect(status.code).toBe(0);
    expect(processAlive(programPid)).toBe(false);
    // Ended with the program (a kill lands an instant later): not left behind, re-parented and
    // still working through its ten minutes.
    await session.waitFor(() => !processAlive(claudePid), { timeoutMs: 5000 });
  });
});

describe('the keep-alive of the hidden page', () => {
  const desktop = programOnPrivateBus({ program: keepAliveExecutable });
  const { session } = desktop;

  it('evaluates "void(0)" in the page every interval while the window is hidden, and never while it is shown', async () => {
    const output = () => session.driver.output;
    const intervalMs = KEEPALIVE_SECONDS * 1000;

    // Shown since start: several intervals pass without an evaluation.
    await sleep(4 * intervalMs);
    expect(keepAliveEvaluations(output())).toBe(0);

    requestClose(session, desktop.tool);
    await session.waitFor(() => windowState(session, desktop.tool).startsWith('unmapped'));
    const hiddenFrom = output().length;
    const hiddenAt = Date.now();
    await session.waitFor(() => keepAliveEvaluations(output().slice(hiddenFrom)) >= 3);
    const whileHidden = keepAliveEvaluations(output().slice(hiddenFrom));
    const hiddenIntervals = (Date.now() - hiddenAt) / intervalMs;
    // The thread sleeps a whole interval before each evaluation, so it never
    // runs ahead of the clock, however slow the machine.
    expect(whileHidden).toBeLessThanOrEqual(Math.ceil(hiddenIntervals) + 1);

    const menu = trayMenu(desktop.bus.address, session.programPid());
    expect(clickTrayItem(desktop.bus.address, menu, 'Show')).toBe(true);
    await session.waitFor(() => windowState(session, desktop.tool).startsWith('viewable'));
    const shownFrom = (await outputSoFar(session)).length;
    await sleep(4 * intervalMs);
    expect(keepAliveEvaluations(output().slice(shownFrom))).toBe(0);
  });
});

// The page's window commands on "main": hide as close-to-tray does (the keep-alive then runs),
// show as the tray's Show does (it stops), and focus; nothing else changes the window.
describe('the page hides, shows and focuses its window', () => {
  const desktop = programOnPrivateBus({ program: keepAliveExecutable });
  const { session } = desktop;
  const windowCommand = (command, args = {}) =>
    session.evaluate('return await window.velmoHost.core.invoke(arguments[0], arguments[1])', `plugin:window|${command}`, args);

  it('hides to the tray and comes back through the granted commands', async () => {
    const output = () => session.driver.output;
    expect(await windowCommand('hide')).toEqual({ ok: true, value: null });
    await session.waitFor(() => windowState(session, desktop.tool).startsWith('unmapped'));
    const hiddenFrom = output().length;
    await session.waitFor(() => keepAliveEvaluations(output().slice(hiddenFrom)) >= 2);

    expect(await windowCommand('show', { label: 'main' })).toEqual({ ok: true, value: null });
    await session.waitFor(() => windowState(session, desktop.tool).startsWith('viewable'));
    expect(await windowCommand('set_focus')).toEqual({ ok: true, value: null });
    await session.waitFor(() => windowState(session, desktop.tool) === 'viewable focused');
    const shownFrom = (await outputSoFar(session)).length;
    await sleep(4 * KEEPALIVE_SECONDS * 1000);
    expect(keepAliveEvaluations(output().slice(shownFrom))).toBe(0);
  });

  it('refuses another window and the commands that are not granted', async () => {
    expect(await windowCommand('hide', { label: 'settings' })).toEqual({ ok: false, error: 'window not found' });
    for (const command of ['plugin:window|set_size', 'plugin:window|close', 'plugin:dialog|confirm', 'plugin:process|exit']) {
      const answer = await session.evaluate('return await window.velmoHost.core.invoke(arguments[0], {})', command);
      expect(answer).toEqual({ ok: false, error: `Command ${command} not allowed by ACL` });
    }
    expect(windowState(session, desktop.tool)).toMatch(/^viewable /);
  });
});

// The processes that run this executable.
function processesOf(program) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  }).map(Number);
}

// Starts the program again the way a user would, in the first copy's session; gives its exit code and output.
function startAgain(session) {
  return new Promise((resolve, reject) => {
    const copy = spawn(session.program, [], { env: session.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    copy.stdout.on('data', (chunk) => { output += chunk; });
    copy.stderr.on('data', (chunk) => { output += chunk; });
    const timer = setTimeout(() => { copy.kill('SIGKILL'); reject(new Error('the second copy did not end')); }, 30_000);
    copy.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

// A Claude Code stand-in that ignores SIGTERM and leaves a process of its own in a session of
// its own, recording both pids.
function homeWithStubbornClaude() {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-life-'));
  const pidFile = path.join(home, 'claude.pid');
  const detachedFile = path.join(home, 'detached.pid');
  const claude = path.join(home, '.local/bin/claude');
  mkdirSync(path.dirname(claude), { recursive: true });
  writeFileSync(claude, `#!/bin/sh
trap '' TERM
setsid sleep 600 </dev/null >/dev/null 2>&1 &
echo $! > '${detachedFile}'
echo $$ > '${pidFile}'
exec sleep 600
`);
  chmodSync(claude, 0o755);
  return { home, pidFile, detachedFile };
}

// A logout, `kill` or a system monitor's End: on a desktop without a tray there is no Quit to
// pick, and the runs must not be left going.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  describe(`${signal} to the program`, () => {
    const { home, pidFile, detachedFile } = homeWithStubbornClaude();
    const desktop = programOnPrivateBus({ trayHost: false, home, recordExit: true });
    const { session } = desktop;
    afterAll(() => {
      for (const file of [pidFile, detachedFile]) {
        const pid = existsSync(file) ? Number(readFileSync(file, 'utf8')) : 0;
        if (pid && processAlive(pid)) process.kill(pid, 'SIGKILL');
      }
    });

    it('ends it with exit code 0 as Quit does, and with it the run\'s Claude Code and what that started', async () => {
      const programPid = session.programPid();
      const workDir = mkdtempSync(path.join(tmpdir(), 'velmo-life-work-'));
      await session.execute(`
        window.velmoHost.core.invoke('run_claude', {
          onEvent: new window.velmoHost.core.Channel(() => {}), workDir: arguments[0], prompt: 'x', projectId: 'p',
        }).catch(() => {});
        return true;`, workDir);
      await session.waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim() !== '');
      const claudePid = Number(readFileSync(pidFile, 'utf8'));
      const detachedPid = Number(readFileSync(detachedFile, 'utf8'));
      expect(processAlive(claudePid) && processAlive(detachedPid)).toBe(true);

      process.kill(programPid, signal);
      const status = await session.waitFor(() => session.exitStatus() !== null && { code: session.exitStatus() });
      expect(status.code).toBe(0);
      expect(processAlive(claudePid)).toBe(false);
      await session.waitFor(() => !processAlive(detachedPid), { timeoutMs: 5000 });
    });
  });
}

// Started as `nohup velmo &` is: the hangup that it was started with ignored stays ignored, so
// closing the terminal ends neither the program nor its runs; TERM still ends it.
describe('a program started with hangups ignored', () => {
  const desktop = programOnPrivateBus({ trayHost: false, recordExit: true, launcher: 'nohup' });
  const { session } = desktop;

  it('goes on after SIGHUP, and SIGTERM still ends it with exit code 0', async () => {
    const programPid = session.programPid();
    process.kill(programPid, 'SIGHUP');
    // A handled hangup would end the program before the page's answer came back through its loop.
    expect(await session.evaluate('return await window.velmoHost.app.getVersion()')).toEqual({ ok: true, value: '1.0.63' });
    await sleep(500);
    expect(session.exitStatus()).toBe(null);
    expect(session.programPid()).toBe(programPid);

    process.kill(programPid, 'SIGTERM');
    const status = await session.waitFor(() => session.exitStatus() !== null && { code: session.exitStatus() });
    expect(status.code).toBe(0);
  });
});

// Stock desktops without a tray: a hidden window could only come back by a new start.
describe('without a tray host', () => {
  const desktop = programOnPrivateBus({ trayHost: false });
  const { session } = desktop;

  it('says once that no tray host shows the icon', async () => {
    await session.waitFor(() => session.driver.output.includes('[Tray] No StatusNotifier host'));
    await sleep(1000);
    expect(session.driver.output.match(/\[Tray\] No StatusNotifier host/g)).toHaveLength(1);
  });

  it('minimizes the window on a close request instead of hiding it, and goes on', async () => {
    const pid = session.programPid();
    expect(requestCloseWatchingMinimize(session, desktop.tool)).toBe(true);
    expect(windowState(session, desktop.tool)).toMatch(/^viewable /);
    expect(session.programPid()).toBe(pid);
    expect(await session.evaluate('return await window.velmoHost.app.getVersion()')).toEqual({ ok: true, value: '1.0.63' });
  });
});

describe('a second start in the same session', () => {
  const desktop = programOnPrivateBus();
  const { session } = desktop;
  let firstPid;

  beforeAll(() => {
    firstPid = session.programPid();
  });

  for (const { from, hide } of [{ from: 'shown', hide: false }, { from: 'hidden to the tray', hide: true }]) {
    it(`ends with exit code 0 and leaves the first copy, its window shown and focused (${from})`, async () => {
      if (hide) {
        requestClose(session, desktop.tool);
        await session.waitFor(() => windowState(session, desktop.tool).startsWith('unmapped'));
      }
      const second = await startAgain(session);
      expect(second).toMatchObject({ code: 0, signal: null });
      await session.waitFor(() => windowState(session, desktop.tool) === 'viewable focused');
      expect(processesOf(session.program)).toEqual([firstPid]);
      // The page of the first copy goes on answering.
      expect(await session.evaluate('return await window.velmoHost.app.getVersion()')).toEqual({ ok: true, value: '1.0.63' });
    });
  }
});
