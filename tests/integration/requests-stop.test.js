// @vitest-environment happy-dom
// The phone's stop request against the local emulators, while the run it is meant for has not yet
// reached Claude Code: the page's own modules serve a project, the phone simulator writes the
// prompt and the stop, and a fake host holds the steps before the run's process exists.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { doc, getDoc } from 'firebase/firestore/lite';
import { disconnectPhone, readMessages, requestStop, sendMessage } from '../../tools/phone/phone.js';
import { startPage, addProject, phoneOfPage, systemLogTexts } from './page-session.js';
import { settle, quietly } from './account-page.js';

// The host as the page meets it before a run's process exists. The stored key's read is held while
// `holdKey` is set, as a keyring that asks to be unlocked holds it; a run lasts until it is stopped,
// and a stop finds nothing until `registered` is set, as a stop that overtakes the run's start does.
const host = { holdKey: false, unlockKeyring: null, registered: false, stops: 0, endRun: null };
const claude = {
  calls: [],
  commands: {
    read_api_key: () => (host.holdKey ? new Promise((unlock) => { host.unlockKeyring = unlock; }) : null),
    run_claude(args) {
      claude.calls.push({ args });
      return new Promise((resolve, reject) => { host.endRun = () => reject('Claude exited with code 143: '); });
    },
    stop_claude() {
      host.stops += 1;
      if (!host.registered) return false;
      host.endRun?.();
      return true;
    },
  },
};
let page;
let phone;

const storedProject = async (projectId) => (await getDoc(doc(phone.db, 'projects', projectId))).data();
const runsOf = (projectId) => claude.calls.filter((call) => call.args.projectId === projectId);

async function servedProject(name) {
  const projectId = await addProject(page, name, `/work/${name}`);
  const stop = page.listener.listenToProject(projectId);
  await settle(async () => expect((await storedProject(projectId)).charCount).toBeTypeOf('number'));
  return { projectId, stop };
}

// The run has opened (the phone sees its status message) and follows the project's stop requests.
async function runOpened(projectId) {
  await settle(async () => expect((await readMessages(phone, projectId)).map((m) => m.role)).toContain('status'));
  await settle(async () => expect((await storedProject(projectId)).processing).toBe(true));
  await quietly();
}

async function endedAsStopped(projectId) {
  await settle(() => expect(systemLogTexts(page, projectId)).toContain('Task stopped by user'));
  await settle(async () => expect(await storedProject(projectId)).toMatchObject({ processing: false, stopRequested: false }));
  expect((await readMessages(phone, projectId)).map((m) => m.role)).toEqual(['user']);
  expect(systemLogTexts(page, projectId).filter((line) => line.startsWith('Error'))).toEqual([]);
}

beforeAll(async () => {
  page = await startPage({ claude });
  phone = await phoneOfPage(page);
}, 60_000);

afterAll(async () => {
  host.unlockKeyring?.(null);
  await disconnectPhone(phone);
});

describe('a stop from the phone before the run has a process', () => {
  it('while the stored key is read: the stop request is cleared, Claude Code never starts, the run ends as stopped', async () => {
    const { projectId, stop } = await servedProject('keyring');
    host.holdKey = true;
    await sendMessage(phone, projectId, 'wait for the keyring');
    await settle(() => expect(host.unlockKeyring).toBeTypeOf('function'));
    await runOpened(projectId);
    await requestStop(phone, projectId);
    await settle(async () => expect((await storedProject(projectId)).stopRequested).toBe(false));
    host.holdKey = false;
    host.unlockKeyring(null);
    await endedAsStopped(projectId);
    expect(runsOf(projectId)).toEqual([]);
    expect(host.stops).toBe(0);
    stop();
  }, 60_000);

  it('while the host is still starting it: the stop is asked again until it reaches the process', async () => {
    const { projectId, stop } = await servedProject('starting');
    await sendMessage(phone, projectId, 'slow to start');
    await settle(() => expect(runsOf(projectId)).toHaveLength(1));
    await runOpened(projectId);
    await requestStop(phone, projectId);
    await settle(() => expect(host.stops).toBeGreaterThan(1));
    expect(page.runs.runningProjects.has(projectId)).toBe(true);
    host.registered = true;
    await endedAsStopped(projectId);
    stop();
  }, 60_000);
});
