// Drives the real executable in a real window: starts Xvfb, WebKitWebDriver
// and a WebDriver session whose browser is the program with --automation,
// and offers the W3C WebDriver calls that window tests use.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { startPrivateBus } from './tray-bus.js';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const PAGE_READY = 'return document.readyState === "complete" && !!window.velmoHost';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const executable = process.env.VELMO_EXE
  ? path.resolve(process.env.VELMO_EXE)
  : path.resolve('build/native/shell/velmo');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`port ${port} did not open`);
}

function startProcess(command, args, env, name) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  const collect = (chunk) => { child.output += chunk.toString(); };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  child.name = name;
  return child;
}

function stopProcess(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

// Starts an X server on a free display number, unless DISPLAY is given. The server is never reset:
// otherwise it resets when its last client leaves, and the program relaunched by an update could
// connect during that reset and wait for ever.
async function startDisplay(env) {
  if (process.env.VELMO_TEST_DISPLAY) return { display: process.env.VELMO_TEST_DISPLAY, process: null };
  for (let number = 90 + Math.floor(Math.random() * 100); number < 400; number += 1) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const xvfb = startProcess('Xvfb', [`:${number}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], env, 'Xvfb');
    for (let i = 0; i < 50; i += 1) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) return { display: `:${number}`, process: xvfb };
      if (xvfb.exitCode !== null) break;
      await sleep(100);
    }
    stopProcess(xvfb);
  }
  throw new Error('no free X display');
}

const shellQuote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;

// WebKitWebDriver reports nothing about how its browser ended, so a small
// script in between runs the program (through `launcher`, if given) and writes its exit status to a file.
function exitRecordingWrapper(program, launcher) {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-exit-'));
  const statusFile = path.join(folder, 'exit-status');
  const wrapper = path.join(folder, 'run-and-record-exit.sh');
  const command = [...(launcher ? [launcher] : []), program].map(shellQuote).join(' ');
  writeFileSync(wrapper, `#!/bin/sh\n${command} "$@"\necho $? > ${shellQuote(statusFile)}\n`);
  chmodSync(wrapper, 0o755);
  return { wrapper, statusFile };
}

function childrenByParent() {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The command name may hold blanks and parentheses; the fields after its last ")" do not.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // the process ended while the table was read
    }
  }
  return children;
}

// `pid` and every process below it, parents before their children.
export function descendants(pid) {
  const children = childrenByParent();
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function runsProgram(pid, program) {
  try {
    return readlinkSync(`/proc/${pid}/exe`) === program;
  } catch {
    return false;
  }
}

// True while a process of that id exists.
// A process that has ended but is not reaped yet (a zombie, e.g. re-parented to init an instant
// ago) has ended too.
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.charAt(stat.lastIndexOf(')') + 2) !== 'Z';
  } catch {
    return false;
  }
}

export class WindowSession {
  constructor() {
    this.children = [];
  }

  // Options: extraEnv (for the program), args (extra program arguments), home (a HOME to use),
  // program (the executable to run, default VELMO_EXE), recordExit (make exitStatus() available),
  // launcher (with recordExit: a command that starts the program, as `nohup` does),
  // ready (the script whose truth ends the wait for the page; default: this program's page loaded).
  async start({ extraEnv = {}, args = [], home, program = executable, recordExit = false, launcher, ready = PAGE_READY } = {}) {
    this.program = realpathSync(program);
    const recorder = recordExit ? exitRecordingWrapper(this.program, launcher) : null;
    this.exitStatusFile = recorder?.statusFile;
    const profile = home || mkdtempSync(path.join(tmpdir(), 'velmo-window-'));
    this.home = profile;
    // A session bus of the test's own: without one the program's libraries
    // would start daemons of their own that outlive the test.
    if (!extraEnv.DBUS_SESSION_BUS_ADDRESS) this.bus = await startPrivateBus();
    const baseEnv = {
      ...process.env,
      NO_AT_BRIDGE: '1',
      ...(this.bus ? { DBUS_SESSION_BUS_ADDRESS: this.bus.address } : {}),
      HOME: profile,
      XDG_DATA_HOME: path.join(profile, '.local/share'),
      XDG_CONFIG_HOME: path.join(profile, '.config'),
      XDG_CACHE_HOME: path.join(profile, '.cache'),
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
      ...extraEnv,
    };
    const display = await startDisplay(baseEnv);
    if (display.process) this.children.push(display.process);
    this.env = { ...baseEnv, DISPLAY: display.display };
    const port = await freePort();
    this.driver = startProcess('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], this.env, 'WebKitWebDriver');
    this.children.push(this.driver);
    await waitForPort(port);
    this.base = `http://127.0.0.1:${port}`;
    const created = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: recorder?.wrapper ?? this.program, args: ['--automation', ...args] },
        },
      },
    });
    this.sessionId = created.sessionId;
    await this.waitFor(() => this.execute(ready));
    return this;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  session(method, route, body) {
    return this.request(method, `/session/${this.sessionId}${route}`, body);
  }

  execute(script, ...args) {
    return this.session('POST', '/execute/sync', { script, args });
  }

  executeAsync(script, ...args) {
    return this.session('POST', '/execute/async', { script, args });
  }

  // Resolves a promise in the page; the body is an async function body.
  evaluate(body, ...args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`,
      ...args,
    );
  }

  async find(selector) {
    const found = await this.session('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT];
  }

  click(elementId) {
    return this.session('POST', `/element/${elementId}/click`, {});
  }

  type(elementId, text) {
    return this.session('POST', `/element/${elementId}/value`, { text });
  }

  text(elementId) {
    return this.session('GET', `/element/${elementId}/text`);
  }

  title() {
    return this.session('GET', '/title');
  }

  windowRect() {
    return this.session('GET', '/window/rect');
  }

  // WebKitGTK's WebDriver screenshot waits for a presentation update that an
  // idle page under Xvfb never makes, so the screen is read from the X server.
  screenshot() {
    const capture = `
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
ok, data = shot.save_to_bufferv('png', [], [])
sys.stdout.buffer.write(data)`;
    const result = spawnSync('/usr/bin/python3', ['-c', capture], { env: this.env, maxBuffer: 64 << 20 });
    if (result.status !== 0) throw new Error(`screenshot failed: ${result.stderr}`);
    return result.stdout;
  }

  async waitFor(check, { timeoutMs = 20000, intervalMs = 100 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await check();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await sleep(intervalMs);
    }
    throw new Error(`timed out waiting; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
  }

  // Process id of the running program (a descendant of WebKitWebDriver), else null.
  programPid() {
    if (!this.driver) return null;
    return descendants(this.driver.pid).slice(1).find((pid) => runsProgram(pid, this.program)) ?? null;
  }

  // With recordExit: the program's exit status once it has ended (128 + N for signal N), else null.
  exitStatus() {
    if (!this.exitStatusFile || !existsSync(this.exitStatusFile)) return null;
    const text = readFileSync(this.exitStatusFile, 'utf8').trim();
    return text === '' ? null : Number(text);
  }

  async stop() {
    // Ending the session ends only the process WebKitWebDriver started, which
    // with recordExit is the wrapper; the program itself is ended here.
    const pid = this.exitStatusFile ? this.programPid() : null;
    if (this.sessionId) {
      await this.request('DELETE', `/session/${this.sessionId}`).catch(() => {});
      this.sessionId = null;
    }
    if (pid && runsProgram(pid, this.program)) process.kill(pid, 'SIGTERM');
    for (const child of this.children.reverse()) stopProcess(child);
    this.children = [];
    this.bus?.stop();
    this.bus = null;
  }
}
