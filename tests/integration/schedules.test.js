// @vitest-environment happy-dom
// Scheduled prompts: the page's schedule pass over the projects it serves, with the real Firebase
// SDK against the local emulators, the phone simulator writing the schedules, the project's message
// listener running, and a stand-in for Claude Code at the command boundary.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { collection, deleteDoc, doc, getDocs, query, Timestamp, updateDoc, where, writeBatch } from 'firebase/firestore/lite';
import { addSchedule, disconnectPhone, readMessages, readSchedule, sendMessage } from '../../tools/phone/phone.js';
import { startPage, addProject, phoneOfPage, scriptedClaude, systemLogTexts } from './page-session.js';
import { settle, quietly } from './account-page.js';
import { fillToSizeLimit } from './size-limit.js';

const MINUTE = 60_000;

// The command boundary refuses a call without its working folder before anything runs.
const logsAtRun = new Map(); // prompt -> the project's log lines when its run was asked for
const claude = scriptedClaude((args) => {
  logsAtRun.set(args.prompt, systemLogTexts(page, args.projectId));
  if (typeof args.workDir !== 'string') {
    throw 'invalid args `workDir` for command `run_claude`: command run_claude missing required key workDir';
  }
  return { events: [{ event: { type: 'init', model: 'claude-fake', session_id: 's' } }, { event: { type: 'result', is_error: false, text: `done: ${args.prompt}` } }] };
});
let page;
let phone;

const runsOf = (projectId) => claude.calls.filter((call) => call.args.projectId === projectId).map((call) => call.args);
const stored = (projectId, role) => readMessages(phone, projectId).then((messages) => messages.filter((m) => m.role === role));

// A served project whose message listener has taken its first snapshot.
async function servedProject(name, folder = `/work/${name}`) {
  const projectId = await addProject(page, name, folder);
  const stop = page.listener.listenToProject(projectId);
  await settle(() => expect(page.state.tabStates.get(projectId).charCount).toBe(0));
  await quietly();
  return { projectId, stop };
}

beforeAll(async () => {
  page = await startPage({ claude });
  page.schedules = await import('../../web/schedules/schedules.js');
  page.session.setCurrentUser(page.user);
  phone = await phoneOfPage(page);
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
}, 60_000);

afterAll(async () => {
  vi.useRealTimers();
  await disconnectPhone(phone);
});

describe('a schedule pass', () => {
  it('takes due schedules only, oldest first, as the page\'s own messages, and a future one once it is due', async () => {
    const { projectId, stop } = await servedProject('due');
    const now = Date.now();
    const newer = await addSchedule(phone, projectId, 'second due', new Date(now - MINUTE));
    const older = await addSchedule(phone, projectId, 'first due', new Date(now - 2 * MINUTE));
    const future = await addSchedule(phone, projectId, 'later', new Date(now + 10 * MINUTE));
    const done = await addSchedule(phone, projectId, 'done before', new Date(now - MINUTE));
    await updateDoc(doc(phone.db, 'projects', projectId, 'schedules', done), { status: 'executed' });
    const cancelled = await addSchedule(phone, projectId, 'called off', new Date(now - MINUTE));
    await updateDoc(doc(phone.db, 'projects', projectId, 'schedules', cancelled), { status: 'cancelled' });

    await page.schedules.checkSchedules();
    await settle(async () => expect((await stored(projectId, 'assistant')).map((m) => m.text)).toEqual(['done: first due', 'done: second due']));
    expect(runsOf(projectId).map((args) => [args.prompt, args.workDir, args.permissionMode])).toEqual([
      ['first due', '/work/due', undefined], ['second due', '/work/due', undefined],
    ]);
    expect((await stored(projectId, 'user')).map(({ type, text, source }) => ({ type, text, source }))).toEqual([
      { type: 'text', text: 'first due', source: 'schedule' }, { type: 'text', text: 'second due', source: 'schedule' },
    ]);
    for (const id of [older, newer]) expect(await readSchedule(phone, projectId, id)).toMatchObject({ status: 'executed', executedAt: expect.anything() });
    expect((await readSchedule(phone, projectId, future)).status).toBe('pending');
    expect((await readSchedule(phone, projectId, done)).executedAt).toBeUndefined();
    expect((await readSchedule(phone, projectId, cancelled)).status).toBe('cancelled');
    // Each log line comes before the run it announces.
    expect(logsAtRun.get('first due')).toContain('[Schedule] first due');
    expect(logsAtRun.get('second due')).toContain('[Schedule] second due');

    vi.setSystemTime(now + 11 * MINUTE);
    await page.schedules.checkSchedules();
    await settle(() => expect(runsOf(projectId).map((args) => args.prompt)).toEqual(['first due', 'second due', 'later']));
    await quietly();
    expect(runsOf(projectId)).toHaveLength(3);
    vi.setSystemTime(now);
    stop();
  }, 60_000);

  it('logs the first 60 code points of a long prompt; the message and the run get all of it', async () => {
    const { projectId, stop } = await servedProject('long');
    const prompt = `${'😀'.repeat(10)}${'x'.repeat(90)}`;
    await addSchedule(phone, projectId, prompt, new Date(Date.now() - MINUTE));
    await page.schedules.checkSchedules();
    await settle(() => expect(runsOf(projectId).map((args) => args.prompt)).toEqual([prompt]));
    expect(systemLogTexts(page, projectId)).toContain(`[Schedule] ${'😀'.repeat(10)}${'x'.repeat(50)}`);
    expect((await stored(projectId, 'user')).map((m) => m.text)).toEqual([prompt]);
    stop();
  }, 60_000);

  it('takes the schedule of a project without a folder with an error message in its place, and runs nothing', async () => {
    const projectId = await addProject(page, 'no folder', '');
    const id = await addSchedule(phone, projectId, 'anywhere', new Date(Date.now() - MINUTE));
    await page.schedules.checkSchedules();
    await settle(async () => expect((await stored(projectId, 'error')).map((m) => m.text)).toEqual([
      'Error: schedule not run: the project has no folder on this desktop',
    ]));
    expect((await readSchedule(phone, projectId, id)).status).toBe('executed');
    await quietly();
    expect(await stored(projectId, 'user')).toEqual([]);
    expect(runsOf(projectId)).toEqual([]);
  }, 60_000);

  it.each([
    ['a number runs as its text', 7, { role: 'user', text: '7', source: 'schedule' }, ['7']],
    ['a list is not run', ['a'], { role: 'error', text: 'Error: schedule not run: its message is a list, not text' }, []],
    ['a null is not run', null, { role: 'error', text: 'Error: schedule not run: its message is null, not text' }, []],
  ])('a message that is not text: %s', async (name, message, written, prompts) => {
    const { projectId, stop } = await servedProject(name.slice(0, 20));
    const id = await addSchedule(phone, projectId, message, new Date(Date.now() - MINUTE));
    await page.schedules.checkSchedules();
    await settle(async () => expect((await readMessages(phone, projectId)).map(({ role, text, source }) => ({ role, text, source })))
      .toEqual(expect.arrayContaining([{ source: undefined, ...written }])));
    await quietly();
    expect(runsOf(projectId).map((args) => args.prompt)).toEqual(prompts);
    expect((await readSchedule(phone, projectId, id)).status).toBe('executed');
    if (written.role === 'error') expect(systemLogTexts(page, projectId)).toContain(written.text);
    stop();
  }, 60_000);

  it('two passes at once take a schedule once: one "executed", one message, one run', async () => {
    const { projectId, stop } = await servedProject('twice');
    const id = await addSchedule(phone, projectId, 'only once', new Date(Date.now() - MINUTE));
    await Promise.all([page.schedules.checkSchedules(), page.schedules.checkSchedules()]);
    await settle(async () => expect(await stored(projectId, 'assistant')).toHaveLength(1));
    await quietly();
    expect(runsOf(projectId).map((args) => args.prompt)).toEqual(['only once']);
    expect((await stored(projectId, 'user')).map((m) => m.text)).toEqual(['only once']);
    expect((await readSchedule(phone, projectId, id)).status).toBe('executed');
    stop();
  }, 60_000);

  it('goes on past a schedule whose claim fails, and tries it again at each pass', async () => {
    const { projectId, stop } = await servedProject('full');
    const now = Date.now();
    const full = await addSchedule(phone, projectId, 'too full to claim', new Date(now - 3 * MINUTE));
    await fillToSizeLimit(doc(phone.db, 'projects', projectId, 'schedules', full));
    await addSchedule(phone, projectId, 'after the full one', new Date(now - 2 * MINUTE));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failedClaims = () => errors.mock.calls.filter(([line]) => line === `[Schedule] Error taking schedule ${full} of project ${projectId}:`);
    try {
      await page.schedules.checkSchedules();
      await settle(() => expect(runsOf(projectId).map((args) => args.prompt)).toEqual(['after the full one']));
      expect(failedClaims()).toHaveLength(1);

      await addSchedule(phone, projectId, 'due at the next pass', new Date(now - MINUTE));
      await page.schedules.checkSchedules();
      await settle(() => expect(runsOf(projectId).map((args) => args.prompt)).toEqual(['after the full one', 'due at the next pass']));
      expect(failedClaims()).toHaveLength(2);
      expect((await readSchedule(phone, projectId, full)).status).toBe('pending');
      expect((await stored(projectId, 'user')).map((m) => m.text)).toEqual(['after the full one', 'due at the next pass']);
    } finally {
      errors.mockRestore();
      // Later passes of this file would meet it again.
      await deleteDoc(doc(phone.db, 'projects', projectId, 'schedules', full));
      stop();
    }
  }, 60_000);

  it('does nothing while nobody is signed in', async () => {
    const { projectId, stop } = await servedProject('signed out');
    const id = await addSchedule(phone, projectId, 'not now', new Date(Date.now() - MINUTE));
    page.session.setCurrentUser(null);
    try {
      await page.schedules.checkSchedules();
    } finally {
      page.session.setCurrentUser(page.user);
    }
    expect((await readSchedule(phone, projectId, id)).status).toBe('pending');
    stop();
  }, 60_000);
});

describe('a flood of due schedules', () => {
  const FLOOD = 1000;

  async function addDueSchedules(projectId, count) {
    const schedules = collection(phone.db, 'projects', projectId, 'schedules');
    const scheduledAt = Timestamp.fromMillis(Date.now() - MINUTE);
    for (let start = 0; start < count; start += 500) {
      const batch = writeBatch(phone.db);
      for (let i = start; i < Math.min(count, start + 500); i += 1) batch.set(doc(schedules), { status: 'pending', scheduledAt, message: `flood ${i}` });
      await batch.commit();
    }
  }
  const pendingCount = async (projectId) => (await getDocs(query(
    collection(phone.db, 'projects', projectId, 'schedules'), where('status', '==', 'pending'),
  ))).size;

  it('is taken ten a pass, and a phone prompt to another project is answered meanwhile', async () => {
    const flooded = await servedProject('flooded');
    const other = await servedProject('other');
    await addDueSchedules(flooded.projectId, FLOOD);
    const pass = page.schedules.checkSchedules();
    await sendMessage(phone, other.projectId, 'from the phone');
    await settle(async () => expect((await stored(other.projectId, 'assistant')).map((m) => m.text)).toEqual(['done: from the phone']), 30_000);
    await pass;
    await settle(() => expect(runsOf(flooded.projectId)).toHaveLength(page.schedules.SCHEDULES_PER_PASS), 60_000);
    expect(await pendingCount(flooded.projectId)).toBe(FLOOD - page.schedules.SCHEDULES_PER_PASS);
    expect(runsOf(flooded.projectId).map((args) => args.prompt)).toEqual(
      Array.from({ length: page.schedules.SCHEDULES_PER_PASS }, (_, i) => expect.stringMatching(/^flood \d+$/)),
    );
    flooded.stop();
    other.stop();
  }, 180_000);
});
