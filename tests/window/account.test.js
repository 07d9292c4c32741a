// The account in the real window against the local Firebase environment: sign
// up, verify the address, pass the Claude Code checks with a stand-in `claude`
// program, finish the first-run wizard (its launch-at-log-in switch writes the
// autostart entry), reach the dashboard, and keep the sign-in across a restart.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WindowSession, executable } from './harness.js';

const AUTH = 'http://127.0.0.1:9099';
const FIRESTORE = 'http://127.0.0.1:8080';
const PROJECT_ID = 'demo-velmo';
const API_KEY = 'demo-velmo-local-key-0000000000000000000';

// A HOME where Claude Code is installed and signed in: check_claude finds the
// program and check_claude_auth finds the credentials file.
function homeWithClaudeCode() {
  const home = mkdtempSync(path.join(tmpdir(), 'velmo-account-'));
  const programFolder = path.join(home, '.local/bin');
  mkdirSync(programFolder, { recursive: true });
  writeFileSync(path.join(programFolder, 'claude'), '#!/bin/sh\necho "2.0.0 (Claude Code)"\n');
  chmodSync(path.join(programFolder, 'claude'), 0o755);
  mkdirSync(path.join(home, '.claude'), { recursive: true });
  writeFileSync(path.join(home, '.claude/.credentials.json'), JSON.stringify({ claudeAiOauth: { accessToken: 'test-token' } }));
  return home;
}

// The keys that the web view has written to its local storage file.
function storedOnDisk(home, key) {
  const file = path.join(home, '.local/share/velmo/localstorage/velmo_localhost_0.localstorage');
  const read = spawnSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
print('\\n'.join(key for (key,) in db.execute('SELECT key FROM ItemTable')))`, file]);
  return read.status === 0 && read.stdout.toString().split('\n').includes(key);
}

async function emulatorCall(url, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(JSON.stringify(answer));
  return answer;
}

// Follows the verification link of the newest verification mail to the address.
async function followVerificationLink(email) {
  const { oobCodes } = await (await fetch(`${AUTH}/emulator/v1/projects/${PROJECT_ID}/oobCodes`)).json();
  const mail = oobCodes.filter((code) => code.email === email && code.requestType === 'VERIFY_EMAIL').at(-1);
  await emulatorCall(`${AUTH}/identitytoolkit.googleapis.com/v1/accounts:update?key=${API_KEY}`, { oobCode: mail.oobCode });
}

async function uidOf(email, password) {
  const answer = await emulatorCall(`${AUTH}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${API_KEY}`,
    { email, password, returnSecureToken: true });
  return answer.localId;
}

// Read with the emulator's operator credential, past the owner rules.
async function readDesktopDoc(uid, desktopId) {
  const response = await fetch(`${FIRESTORE}/v1/projects/${PROJECT_ID}/databases/(default)/documents/users/${uid}/desktops/${desktopId}`,
    { headers: { Authorization: 'Bearer owner' } });
  return response.ok ? (await response.json()).fields : null;
}

describe('the account in the window', () => {
  const home = homeWithClaudeCode();
  const autostartEntry = path.join(home, '.config/autostart/velmo.desktop');
  const email = `${randomUUID()}@example.com`;
  const password = 'velmo-pass1';
  let session = new WindowSession();

  const shownScreen = () => session.execute('return document.querySelector(".screen.show")?.id');
  const textOf = (id) => session.execute(`return document.getElementById("${id}").textContent`);
  const waitForScreen = (id) => session.waitFor(async () => (await shownScreen()) === id);

  beforeAll(async () => {
    await session.start({ home });
  });
  afterAll(() => session.stop());

  it('keeps a failure of unbroken words inside the Claude Code sign-in card', async () => {
    await waitForScreen('login-section');
    const fits = await session.execute(`
      const section = document.getElementById('claude-auth-section');
      const status = document.getElementById('claude-auth-status');
      document.getElementById('login-section').classList.remove('show');
      section.classList.add('show');
      status.textContent = 'Error: Failed to save the API key: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown:'
        + 'The_name_org.freedesktop.secrets_was_not_provided_by_any_.service_files';
      status.style.display = '';
      const card = section.querySelector('.login-card').getBoundingClientRect();
      const line = status.getBoundingClientRect();
      const inside = line.left >= card.left && line.right <= card.right && status.scrollWidth <= status.clientWidth;
      status.style.display = 'none';
      section.classList.remove('show');
      document.getElementById('login-section').classList.add('show');
      return inside;`);
    expect(fits).toBe(true);
  });

  it('signs up from the card and shows the verification screen', async () => {
    await session.click(await session.find('#login-toggle-link'));
    await session.type(await session.find('#login-email'), email);
    await session.type(await session.find('#login-password'), password);
    await session.type(await session.find('#login-confirm-password'), password);
    await session.click(await session.find('#login-btn'));
    await waitForScreen('verify-section');
    expect(await textOf('verify-email')).toBe(email);
  });

  it('goes on after the link is followed, past the Claude Code checks, to the first-run wizard', async () => {
    await followVerificationLink(email);
    await session.click(await session.find('#verify-check-btn'));
    await waitForScreen('onboarding-section');
    expect(await textOf('onboarding-next-btn')).toBe('Done');
    expect(await session.execute('return document.getElementById("onboarding-autostart").checked')).toBe(false);
  });

  it('writes and removes the autostart entry with the wizard\'s launch-at-log-in switch', async () => {
    const launchSwitch = await session.find('#onboarding-step-1 .onboarding-row:first-child .switch');
    await session.click(launchSwitch);
    await session.waitFor(() => existsSync(autostartEntry));
    expect(readFileSync(autostartEntry, 'utf8')).toContain(`Exec="${executable}"`);
    await session.click(launchSwitch);
    await session.waitFor(() => !existsSync(autostartEntry));
    await session.click(launchSwitch);
    await session.waitFor(() => existsSync(autostartEntry));
  });

  it('reaches the dashboard with this PC registered as a desktop', async () => {
    await session.click(await session.find('#onboarding-next-btn'));
    await waitForScreen('dashboard-section');
    await session.waitFor(async () => (await textOf('listener-text')) === 'Listening (0)');
    expect(await textOf('firebase-text')).toBe('Connected');
    const desktopId = await session.execute('return localStorage.getItem("velmo_desktop_id")');
    const desktop = await readDesktopDoc(await uidOf(email, password), desktopId);
    expect(desktop.os.stringValue).toBe('linux');
    expect(desktop.name.stringValue).toBeTruthy();
    expect(Object.keys(desktop).sort()).toEqual(['createdAt', 'lastSeen', 'name', 'os']);
    expect(existsSync(autostartEntry)).toBe(true);
  });

  it('keeps the sign-in when the program is closed and opened again', async () => {
    const desktopId = await session.execute('return localStorage.getItem("velmo_desktop_id")');
    // The web view writes local storage to disk a moment after a change; the
    // test ends the program the hard way, so it waits for the wizard's mark.
    await session.waitFor(() => storedOnDisk(home, 'velmo_onboarding_done'));
    await session.stop();
    session = new WindowSession();
    await session.start({ home });
    await waitForScreen('dashboard-section');
    await session.waitFor(async () => (await textOf('listener-text')) === 'Listening (0)');
    expect(await session.execute('return localStorage.getItem("velmo_email")')).toBe(email);
    expect(await session.execute('return localStorage.getItem("velmo_desktop_id")')).toBe(desktopId);
  });
});
