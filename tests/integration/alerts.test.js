// @vitest-environment happy-dom
// Alerts: the page's alert pass and its queue, with the real Firebase SDK against the local
// emulators, the phone simulator setting up the alerts and reading their entries, and a stand-in for
// Claude Code at the command boundary whose runs the test can hold.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { addAlert, connectPhone, disconnectPhone, readAlert, readAlertMessages, signIn } from '../../tools/phone/phone.js';
import { loadAccountPage, newEmail, signedInClaudeHost, settle, quietly } from './account-page.js';
import { fillToSizeLimit } from './size-limit.js';

const PASSWORD = 'password-123';

// What each alert's run does, by its prompt: text events, a failure, or a hold until released.
const behaviour = {
  'two parts': { texts: ['Hello ', 'world'] },
  silent: { texts: [] },
  broken: { failure: 'Claude Code could not be started: No such file or directory (os error 2)' },
};
const held = new Map(); // prompt -> release function of a run held open
const runs = [];
async function run_claude(args) {
  runs.push(args);
  const { texts = ['answer'], failure } = behaviour[args.prompt] ?? {};
  if (args.prompt.startsWith('hold')) await new Promise((release) => held.set(args.prompt, release));
  if (failure) throw failure;
  for (const content of texts) {
    await Promise.resolve();
    args.onEvent.onmessage({ type: 'text', content });
  }
  args.onEvent.onmessage({ type: 'result', is_error: false, text: 'the final text is not used' });
  return 'the final text is not used';
}

let page;
let phone;
let now;
const logLines = () => [...document.querySelectorAll('.system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));
const runsOf = (alertId) => runs.filter((args) => args.projectId === `alert-${alertId}`);
const entries = async (alertId) => (await readAlertMessages(phone, alertId)).map(({ role, text, title, model, alertId: of }) => ({
  role, text, title, ...(model === undefined ? {} : { model }), of,
}));
const hhmm = (millis) => new Date(millis).toTimeString().slice(0, 5);
const dueAlert = (fields) => addAlert(phone, { desktopId: page.desktop.localDesktopId, time: hhmm(now), ...fields });

async function signInPage(email) {
  const { createUserWithEmailAndPassword } = await import('firebase/auth');
  const user = (await createUserWithEmailAndPassword(page.firebase.auth, email, PASSWORD)).user;
  page.session.setCurrentUser(user);
  return user;
}

beforeAll(async () => {
  page = await loadAccountPage(signedInClaudeHost({ run_claude }));
  page.alerts = await import('../../web/schedules/alerts.js');
  page.teardown = await import('../../web/account/teardown.js');
  page.instructions = await import('../../web/requests/instructions.js');
  (await import('../../web/schedules/index.js')).initSchedules();
  // Alert log lines go to the conversation shown, else the first; the page has none without one.
  page.state.ensureTabState('log');
  await page.desktop.ensureDesktopId();
  page.email = newEmail();
  page.user = await signInPage(page.email);
  phone = connectPhone();
  await signIn(phone, page.email, PASSWORD);
  // One fixed moment inside a minute, close to the server's clock, so that a firing stamped by
  // the server counts as recent.
  vi.useFakeTimers({ toFake: ['Date'] });
  const real = new Date();
  real.setSeconds(20, 0);
  now = real.getTime();
  vi.setSystemTime(now);
}, 60_000);

afterAll(async () => {
  vi.useRealTimers();
  for (const release of held.values()) release();
  if (phone) await disconnectPhone(phone);
});

describe('an alert pass', () => {
  it('writes the prompt, runs it as the read-only bot in /tmp and writes the collected text with the model', async () => {
    const alertId = await dueAlert({ message: 'two parts', title: 'Morning', model: 'claude-sonnet-4-6', repeat: 'once' });
    await page.alerts.checkAlerts();
    await settle(async () => expect(await entries(alertId)).toHaveLength(2));
    expect(await entries(alertId)).toEqual([
      { role: 'user', text: 'two parts', title: 'Morning', of: alertId },
      { role: 'assistant', text: 'Hello world', title: 'Morning', model: 'claude-sonnet-4-6', of: alertId },
    ]);
    const [args] = runsOf(alertId);
    expect(Object.keys(args).sort()).toEqual(['model', 'onEvent', 'permissionMode', 'projectId', 'prompt', 'systemPrompt', 'workDir']);
    expect(args).toMatchObject({
      workDir: '/tmp', prompt: 'two parts', projectId: `alert-${alertId}`, model: 'claude-sonnet-4-6',
      systemPrompt: page.instructions.alertBotPrompt, permissionMode: true,
    });
    expect(await readAlert(phone, alertId)).toMatchObject({ enabled: false, lastExecutedAt: expect.anything() });
    await settle(() => expect(logLines()).toEqual(expect.arrayContaining(['[Alert] Executing: Morning', '[Alert] Completed: Morning'])));
  }, 30_000);

  it.each([
    ['a run without text answers "(no output)" with the default model', 'silent', 'assistant', '(no output)', 'claude-haiku-4-5'],
    ['a failed run writes its error', 'broken', 'error', behaviour.broken.failure, undefined],
  ])('%s', async (name, message, role, text, model) => {
    const alertId = await dueAlert({ message });
    await page.alerts.checkAlerts();
    await settle(async () => expect(await entries(alertId)).toHaveLength(2));
    expect((await entries(alertId))[1]).toEqual({ role, text, title: '', ...(model ? { model } : {}), of: alertId });
    await settle(() => expect(logLines()).toContain(role === 'error' ? `[Alert] Failed: ${text}` : `[Alert] Completed: ${alertId}`));
    expect(logLines()).toContain(`[Alert] Executing: ${message}`);
    expect((await readAlert(phone, alertId)).enabled).toBe(true);
  }, 30_000);

  it.each([
    ['a number runs as its text', 42, [{ role: 'user', text: '42' }, { role: 'assistant', text: 'answer' }], ['42']],
    ['a map is not run', { text: 'x' }, [{ role: 'error', text: 'alert not run: its message is a map, not text' }], []],
    ['a boolean is not run', true, [{ role: 'error', text: 'alert not run: its message is a boolean, not text' }], []],
    ['a missing one is not run', undefined, [{ role: 'error', text: 'alert not run: its message is missing' }], []],
  ])('a message that is not text: %s', async (_, message, expected, prompts) => {
    const alertId = await dueAlert(message === undefined ? { title: 'Odd' } : { message, title: 'Odd' });
    await page.alerts.checkAlerts();
    await settle(async () => expect(await entries(alertId)).toHaveLength(expected.length));
    await quietly();
    expect((await entries(alertId)).map(({ role, text }) => ({ role, text }))).toEqual(expected);
    expect(runsOf(alertId).map((args) => args.prompt)).toEqual(prompts);
    if (expected[0].role === 'error') expect(logLines()).toContain(`[Alert] Failed: ${expected[0].text}`);
  }, 30_000);

  it('goes on past an alert whose claim fails, and runs the ones after it', async () => {
    const { deleteDoc, doc, setDoc } = await import('firebase/firestore/lite');
    // Found in the order of their ids.
    const alertRef = (id) => doc(phone.db, 'users', page.user.uid, 'alerts', id);
    const full = `a-full-${Date.now()}`;
    const after = `z-after-${Date.now()}`;
    const fields = (message) => ({ enabled: true, desktopId: page.desktop.localDesktopId, time: hhmm(now), message });
    await setDoc(alertRef(full), fields('too full to claim'));
    await fillToSizeLimit(alertRef(full));
    await setDoc(alertRef(after), fields('after the full one'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      await page.alerts.checkAlerts();
      await settle(async () => expect((await entries(after)).map((entry) => entry.role)).toEqual(['user', 'assistant']));
      expect(errors).toHaveBeenCalledWith(`[Alert] Error checking alert ${full}:`, expect.anything());
      expect(runsOf(full)).toEqual([]);
      expect((await readAlert(phone, full)).lastExecutedAt).toBeUndefined();
    } finally {
      errors.mockRestore();
      // Later passes of this file would meet it again.
      await deleteDoc(alertRef(full));
    }
  }, 60_000);

  it('runs one alert at a time, in the order found, and two passes at once fire an alert once', async () => {
    const first = await dueAlert({ message: 'hold first' });
    const second = await dueAlert({ message: 'hold second' });
    await Promise.all([page.alerts.checkAlerts(), page.alerts.checkAlerts()]);
    await settle(() => expect(held.size).toBe(1));
    const [running] = held.keys();
    await quietly();
    expect(runs.filter((args) => args.prompt.startsWith('hold'))).toHaveLength(1);
    held.get(running)();
    await settle(() => expect(held.size).toBe(2));
    held.get([...held.keys()].find((prompt) => prompt !== running))();
    for (const alertId of [first, second]) {
      await settle(async () => expect((await entries(alertId)).map((entry) => entry.role)).toEqual(['user', 'assistant']));
      expect(runsOf(alertId)).toHaveLength(1);
    }
  }, 30_000);

  // Put last: the page changes account.
  it('jobs queued for account A never run once B has signed in, and B gets no alert messages', async () => {
    const running = await dueAlert({ message: 'hold A running' });
    const queued = await dueAlert({ message: 'hold A queued' });
    await page.alerts.checkAlerts();
    await settle(() => expect(held.has('hold A running') || held.has('hold A queued')).toBe(true));
    const [first] = [...held.keys()].filter((prompt) => prompt.includes(' A '));
    expect(page.alerts.dueAlerts).toHaveLength(1);

    page.teardown.teardownListeners();
    expect(page.alerts.dueAlerts).toHaveLength(0);
    const other = await signInPage(newEmail());
    held.get(first)();
    // A job of A that reaches the queue any other way is dropped too.
    await page.alerts.runAlert(running, { message: 'hold A stray' }, page.user.uid);
    await quietly();
    expect(runs.filter((args) => args.prompt.includes(' A '))).toHaveLength(1);
    const { collection, getDocs } = await import('firebase/firestore');
    expect((await getDocs(collection(page.firebase.db, 'users', other.uid, 'alertMessages'))).size).toBe(0);
    const alertOf = first === 'hold A running' ? running : queued;
    expect((await entries(alertOf)).map((entry) => entry.role)).toEqual(['user']);
  }, 30_000);
});
