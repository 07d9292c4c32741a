// Pairing, a scheduled prompt and an alert in the real program: the phone simulator pairs by the
// code read off the window, a schedule that came due before the sign-in runs through the real
// Claude Code program (against a local stand-in for Anthropic's Messages API), and an alert bound to
// this desktop fires at its minute; the phone sees every outcome in the emulators.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  addAlert, addSchedule, disconnectPhone, enterPairingCode, readAlertMessages, readPairingRequest, readSchedule, requestPairing,
} from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, phoneWithVerifiedAccount, pollConversation, realClaudeCode, scratchFolder, signInDesktop, startFakeApi,
} from './desktop-support.js';

const MINUTE = 60_000;

const session = new WindowSession();
let api;
let phone;
let projectId;
let scheduleId;
let signedInAt;

const twoDigits = (number) => String(number).padStart(2, '0');
const localTime = (date) => `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
const localDay = (date) => `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;

beforeAll(async () => {
  api = await startFakeApi();
  const account = await phoneWithVerifiedAccount();
  phone = account.phone;
  projectId = await createProject(phone, 'Scheduled', scratchFolder('velmo-schedule-project-'));
  scheduleId = await addSchedule(phone, projectId, 'SCHEDULED hello from the schedule', new Date(Date.now() - MINUTE));
  await session.start(realClaudeCode(api));
  await signInDesktop(session, account, ['Scheduled']);
  signedInAt = Date.now();
}, 180_000);

afterAll(async () => {
  await session.stop();
  api?.child.kill('SIGTERM');
  if (phone) await disconnectPhone(phone);
});

describe('pairing, schedules and alerts in the window', () => {
  it('pairs the phone by the code shown in the window and lists it among the trusted devices', async () => {
    const requestId = await requestPairing(phone, { deviceName: 'Window Phone', os: 'android' });
    const code = await session.waitFor(
      () => session.execute('return document.querySelector("#dialog-overlay.open .pairing-code-display")?.textContent'),
      { timeoutMs: 30_000 },
    );
    expect(code).toMatch(/^\d{6}$/);
    await enterPairingCode(phone, requestId, code);
    const seen = await session.waitFor(async () => {
      const request = await readPairingRequest(phone, requestId);
      return request?.status === 'verified' ? request : undefined;
    });
    expect(seen.status).toBe('verified');
    await session.waitFor(() => session.execute('return !document.getElementById("dialog-overlay").classList.contains("open")'));
    const listed = await session.waitFor(() => session.execute(
      'return document.getElementById("settings-trusted-devices-list")?.textContent.includes("Window Phone") || undefined',
    ));
    expect(listed).toBe(true);
  }, 60_000);

  it('runs the schedule that came due before the sign-in: "executed" and the answer in the conversation', async () => {
    const answer = await pollConversation(phone, projectId, (messages) => messages.find((m) => m.role === 'assistant' || m.role === 'error'), 120_000);
    expect(answer).toMatchObject({ role: 'assistant', text: expect.stringMatching(/^echo: SCHEDULED hello from the schedule/) });
    expect(await readSchedule(phone, projectId, scheduleId)).toMatchObject({ status: 'executed', executedAt: expect.anything() });
    const [request] = (await pollConversation(phone, projectId, (messages) => messages)).filter((m) => m.role === 'user');
    expect(request).toMatchObject({ text: 'SCHEDULED hello from the schedule', source: 'schedule' });
  }, 150_000);

  it('fires an alert at its minute: the phone sees its prompt and the answer', async () => {
    // The first minute that begins at least 70 s after the sign-in: the checker's passes come
    // every 60 s from its start, which was before that moment, so this minute holds exactly one.
    const minute = new Date(Math.ceil((signedInAt + 70_000) / MINUTE) * MINUTE);
    const desktopId = await session.execute('return localStorage.getItem("velmo_desktop_id")');
    const alertId = await addAlert(phone, {
      desktopId, time: localTime(minute), repeat: 'once', onceDate: localDay(minute), message: 'ALERT what is new today?', title: 'Window alert',
    });
    const found = await session.waitFor(async () => {
      const entries = await readAlertMessages(phone, alertId);
      return entries.some((entry) => entry.role !== 'user') ? entries : undefined;
    }, { timeoutMs: 240_000, intervalMs: 500 });
    expect(found.map(({ role, text, title, model }) => ({ role, text, title, model }))).toEqual([
      { role: 'user', text: 'ALERT what is new today?', title: 'Window alert', model: undefined },
      { role: 'assistant', text: expect.stringMatching(/^echo: ALERT what is new today\?/), title: 'Window alert', model: 'claude-haiku-4-5' },
    ]);
    // Taken by the one pass of its minute (the emulator's clock is this machine's).
    expect(found[0].time.toMillis()).toBeGreaterThanOrEqual(minute.getTime());
    expect(found[0].time.toMillis()).toBeLessThan(minute.getTime() + MINUTE + 5000);
  }, 260_000);
});
