// Updates in the real window: a copy of the update test variant (1.0.63) in a
// scratch folder, its feed on loopback offering the 1.0.64 variant signed with
// the build's test key, and the user or the phone asking for the update.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, doc, getDoc, setDoc } from 'firebase/firestore/lite';
import { disconnectPhone } from '../../tools/phone/phone.js';
import { feedSettings, publishUpdate, serveFeed } from '../../tools/updates/local-feed.mjs';
import { WindowSession, executable } from './harness.js';
import {
  createProject, homeWithClaude, phoneWithVerifiedAccount, scratchFolder, signInDesktop, writeExecutable,
} from './desktop-support.js';

const build = path.resolve(path.dirname(executable), '../..');
const haveVariant = existsSync(feedSettings(build).running);
let session;
let feed;
let account;

afterEach(async () => {
  await session?.stop();
  feed?.kill('SIGTERM');
  if (account) await disconnectPhone(account.phone);
  session = feed = account = null;
});

// The running program as a copy of its own, which the update replaces.
async function startProgram({ tampered }) {
  const folder = scratchFolder('velmo-update-feed-');
  const packageFile = publishUpdate(build, folder, { tampered });
  feed = await serveFeed(build, folder);
  const program = path.join(scratchFolder('velmo-update-program-'), 'velmo');
  copyFileSync(feedSettings(build).running, program);
  account = await phoneWithVerifiedAccount();
  await createProject(account.phone, 'Updates', scratchFolder('velmo-update-project-'));
  // Claude Code installed and signed in, so that the start sequence reaches the dashboard.
  const home = homeWithClaude((file) => writeExecutable(file, '#!/bin/sh\necho "2.0.0 (Claude Code)"\n'));
  mkdirSync(path.join(home, '.claude'), { recursive: true });
  writeFileSync(path.join(home, '.claude/.credentials.json'), JSON.stringify({ claudeAiOauth: { accessToken: 't' } }));
  session = await new WindowSession().start({ program, home });
  await signInDesktop(session, account, ['Updates']);
  return { program, packageFile, pid: session.programPid() };
}

const statusOf = async ({ phone }) =>
  (await getDoc(doc(phone.db, 'users', phone.auth.currentUser.uid, 'settings', 'updateStatus'))).data();

function askForUpdate({ phone }) {
  return setDoc(doc(phone.db, 'users', phone.auth.currentUser.uid, 'settings', 'updateRequest'),
    { requested: true, requestedAt: Timestamp.now() });
}

// Every phase the phone can read while the update runs, in order, without repeats.
async function followPhases(until, timeoutMs) {
  const phases = [];
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const status = await statusOf(account);
    const seen = status && `${status.phase}${status.version ? ` ${status.version}` : ''}`;
    if (seen && phases.at(-1) !== seen) phases.push(seen);
    if (status && until(status)) return phases;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`the update did not finish; phases: ${phases.join(', ')}`);
}

describe.skipIf(!haveVariant)('updates in the real window', () => {
  beforeAll(() => {
    if (!existsSync(feedSettings(build).package)) throw new Error('the 1.0.64 update test variant is not built');
  });

  it('installs what the phone asks for and comes back as 1.0.64 in the same process, still signed in', async () => {
    const { program, packageFile, pid } = await startProgram({ tampered: false });
    await askForUpdate(account);
    const phases = await followPhases((status) => status.phase === 'completed' || status.phase === 'error', 90_000);
    // Polling can miss a phase that lasted only milliseconds, never reorder them.
    const inOrder = ['checking', 'available 1.0.64', 'downloading 1.0.64', 'restarting 1.0.64', 'completed 1.0.64'];
    const positions = phases.map((phase) => inOrder.indexOf(phase));
    expect(positions.every((position, at) => position >= 0 && (at === 0 || position > positions[at - 1])), phases.join(', '))
      .toBe(true);
    expect(phases).toContain('restarting 1.0.64');
    expect(phases.at(-1)).toBe('completed 1.0.64');
    expect(readFileSync(program).equals(readFileSync(packageFile))).toBe(true);
    // The same process runs the new file: its link names the path, not "(deleted)".
    expect(readlinkSync(`/proc/${pid}/exe`)).toBe(program);
  });

  it('offers the update in the page, installs it from the banner and restarts into it on the same button', async () => {
    const { program, packageFile, pid } = await startProgram({ tampered: false });
    // The check a few seconds after load has found the update.
    await session.waitFor(() => session.execute(`
      return getComputedStyle(document.getElementById('update-banner')).display === 'flex'
        && document.getElementById('update-banner-text').textContent`), { timeoutMs: 30_000 });
    expect(await session.execute('return document.getElementById("update-banner-text").textContent'))
      .toBe('New version 1.0.64 is available!');
    await session.click(await session.find('#update-banner-action'));
    const buttons = () => session.execute(`return ['update-banner-action', 'settings-update-action']
      .map((id) => document.getElementById(id)).map((button) => [button.textContent, button.disabled])`);
    // The finish of the download already shows the text; the buttons come back once the install returned.
    const restartOffered = [['Restart to finish update', false], ['Restart to finish update', false]];
    await session.waitFor(async () => JSON.stringify(await buttons()) === JSON.stringify(restartOffered), { timeoutMs: 60_000 });
    expect(await session.execute('return document.getElementById("update-progress-bar").style.width')).toBe('100%');
    expect(readFileSync(program).equals(readFileSync(packageFile))).toBe(true);
    // Installed, not yet running: the process still runs the file that was replaced.
    expect(readlinkSync(`/proc/${pid}/exe`)).toBe(`${program} (deleted)`);
    // Clicked from the page a moment after this call returns: the relaunch leaves no page to answer a click.
    await session.execute('setTimeout(() => document.getElementById("update-banner-action").click(), 50)');
    await session.waitFor(() => readlinkSync(`/proc/${pid}/exe`) === program);
  });

  it('refuses a tampered package: error, the program unchanged, no relaunch', async () => {
    const { program, pid } = await startProgram({ tampered: true });
    const before = readFileSync(program);
    await askForUpdate(account);
    const phases = await followPhases((status) => status.phase === 'error' || status.phase === 'completed', 60_000);
    expect(phases.at(-1)).toBe('error');
    expect((await statusOf(account)).error).toMatch(/signature/);
    expect(readFileSync(program).equals(before)).toBe(true);
    expect(session.programPid()).toBe(pid);
    expect(await session.execute('return document.getElementById("settings-version").textContent')).toBe('v1.0.63');
  });
});
