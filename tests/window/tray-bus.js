// The tray menu as a tray host sees it: a private session bus for the program,
// and the menu that the program exports there over the dbusmenu protocol.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A bus that starts nothing on demand and lets every peer own and call anything.
const BUS_CONFIG = new URL('../native/desktop/private-bus.conf', import.meta.url).pathname;
const MENU_PATH = '/org/ayatana/NotificationItem/velmo/Menu';

// Starts a dbus-daemon of our own; stop() ends it by its pid.
export async function startPrivateBus() {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-bus-'));
  const socket = path.join(folder, 'bus');
  const daemon = spawn('dbus-daemon', [`--config-file=${BUS_CONFIG}`, `--address=unix:path=${socket}`, '--nofork', '--nopidfile'],
    { stdio: 'ignore' });
  for (let i = 0; i < 100 && !existsSync(socket); i += 1) await sleep(50);
  if (!existsSync(socket)) throw new Error('the private bus did not start');
  return {
    address: `unix:path=${socket}`,
    folder,
    stop() {
      if (daemon.exitCode === null) daemon.kill('SIGTERM');
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

const FAKE_TRAY_HOST = new URL('./tools/fake_tray_host.py', import.meta.url).pathname;

// A desktop's tray on the bus: a StatusNotifierWatcher with a registered host.
// Resolves once it owns its name; stop() ends it by its pid.
export function startTrayHost(bus) {
  return new Promise((resolve, reject) => {
    const host = spawn('/usr/bin/python3', [FAKE_TRAY_HOST, bus.address], { stdio: ['ignore', 'pipe', 'inherit'] });
    host.on('error', reject);
    host.stdout.on('data', (chunk) => {
      if (String(chunk).includes('ready')) resolve({ stop: () => host.exitCode === null && host.kill('SIGTERM') });
    });
    host.on('exit', (code) => reject(new Error(`the tray host ended early (${code})`)));
  });
}

function busCall(address, destination, objectPath, method, args = [], timeoutSeconds = 10) {
  const result = spawnSync('gdbus', ['call', '--address', address, '--dest', destination, '--object-path', objectPath,
    '--method', method, '--timeout', String(timeoutSeconds), '--', ...args], { encoding: 'utf8' });
  return { ok: result.status === 0, output: result.stdout.trim(), error: result.stderr.trim() };
}

function busCallOrThrow(...call) {
  const result = busCall(...call);
  if (!result.ok) throw new Error(`${call[3]}: ${result.error}`);
  return result.output;
}

// The unique names on the bus whose peer is the process pid.
function namesOfProcess(address, pid) {
  const listed = busCallOrThrow(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  return [...listed.matchAll(/'(:[^']+)'/g)].map((match) => match[1]).filter((name) => {
    const owner = busCall(address, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', [name]);
    return owner.ok && owner.output === `(uint32 ${pid},)`;
  });
}

// GetLayout answers "(uint32 <revision>, (0, {...}, [<(<id>, {'label': <'<text>'>, ...}, @av [])>, ...]))".
function menuItems(layout) {
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)].map(([, id, properties]) => ({
    id: Number(id),
    label: properties.match(/'label': <'((?:[^'\\]|\\.)*)'>/)?.[1] ?? null,
  }));
}

// The tray menu that process pid exports: the bus name it answers on and its
// top-level items in order, as [{id, label}].
export function trayMenu(address, pid) {
  for (const name of namesOfProcess(address, pid)) {
    const layout = busCall(address, name, MENU_PATH, 'com.canonical.dbusmenu.GetLayout', ['0', '-1', '[]'], 5);
    if (layout.ok) return { busName: name, items: menuItems(layout.output) };
  }
  return null;
}

// Clicks a menu item as a tray host does. Returns whether the program answered:
// an item that ends the program may leave the call without a reply.
export function clickTrayItem(address, menu, label) {
  const item = menu.items.find((entry) => entry.label === label);
  if (!item) throw new Error(`no tray menu item "${label}"`);
  return busCall(address, menu.busName, MENU_PATH, 'com.canonical.dbusmenu.Event',
    [String(item.id), 'clicked', '<int32 0>', '0']).ok;
}
