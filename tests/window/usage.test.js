// Plan usage in the real window: the rows and bars of the settings panel's Usage
// section, and the answers to the phone's usage requests. Anthropic's usage
// endpoint is out of reach here, so where a report is needed the page's
// get_usage answer is replaced at the host boundary with the test's report; the
// failing case runs the real command (this HOME holds no Claude Code credentials).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Timestamp, doc, getDoc, setDoc } from 'firebase/firestore/lite';
import { disconnectPhone } from '../../tools/phone/phone.js';
import { WindowSession } from './harness.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, scratchFolder, signInDesktop,
} from './desktop-support.js';

const session = new WindowSession();
let account;

const HOUR = 3_600_000;
const inHours = (hours) => new Date(Date.now() + hours * HOUR).toISOString();

// Every host call goes to the real host, except get_usage, which answers window.usageReport.
const ANSWER_USAGE_FROM_TEST = `
  const real = window.velmoHost;
  window.realHost = real;
  window.velmoHost = Object.freeze({ ...real, core: Object.freeze({ ...real.core,
    invoke: (command, args) => command === 'get_usage'
      ? Promise.resolve(structuredClone(window.usageReport))
      : real.core.invoke(command, args) }) });`;

const settingsDoc = (name) => doc(account.phone.db, 'users', account.phone.auth.currentUser.uid, 'settings', name);
const readSettings = async (name) => (await getDoc(settingsDoc(name))).data();

async function openPanel() {
  await session.click(await session.find('#settings-btn'));
  await session.waitFor(() => session.execute(
    'return getComputedStyle(document.getElementById("settings-panel")).transform.replace(/ /g, "") === "matrix(1,0,0,1,0,0)"'));
}

// Each drawn row: its two texts, the fill's colour class and the share of the bar it covers.
const drawnRows = () => session.execute(`
  return [...document.querySelectorAll('#usage-content .usage-item')].map((item) => {
    const [label, reset] = [...item.querySelector('.usage-item-header').children].map((span) => span.textContent);
    const fill = item.querySelector('.usage-bar-fill');
    const share = fill.getBoundingClientRect().width / item.querySelector('.usage-bar').getBoundingClientRect().width;
    return { label, reset, colour: [...fill.classList].find((name) => name !== 'usage-bar-fill'), share: Math.round(share * 1000) / 1000 };
  });`);

// The phone asks; resolves once the desktop has cleared the request.
async function askForUsage() {
  await setDoc(settingsDoc('usageRequest'), { requested: true, requestedAt: Timestamp.now() });
  const deadline = Date.now() + 30_000;
  while ((await readSettings('usageRequest')).requested !== false) {
    if (Date.now() > deadline) throw new Error('the desktop did not answer the usage request');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  await createProject(account.phone, 'usage', scratchFolder('velmo-usage-'));
  await session.start({ home: homeWithScriptedClaude(), extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, ['usage']);
  await session.execute(ANSWER_USAGE_FROM_TEST);
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (account) await disconnectPhone(account.phone);
});

describe('plan usage in the window', () => {
  it('draws a row per window, its bar clamped to the track and coloured by the unrounded value', async () => {
    await session.execute(`window.usageReport = arguments[0]`, {
      five_hour: { utilization: 79.6, resets_at: inHours(25.5) },
      seven_day: { utilization: 120, resets_at: inHours(-1) },
      seven_day_sonnet: { utilization: -5, resets_at: inHours(0.99) },
      seven_day_opus: { resets_at: null },
    });
    await openPanel();
    await session.click(await session.find('#settings-refresh-usage'));
    await session.waitFor(async () => (await drawnRows()).length === 4);
    const rows = await drawnRows();
    expect(rows.slice(0, 2)).toEqual([
      { label: '5 hours: 80%', reset: 'Resets in 1d 1h', colour: 'yellow', share: 0.796 },
      { label: '7 days: 120%', reset: 'Resets soon', colour: 'red', share: 1 },
    ]);
    // A negative utilization draws no bar; a missing one counts as 0.
    expect(rows[2]).toMatchObject({ reset: 'Resets in 0h 59m', colour: 'green', share: 0 });
    expect(rows[3]).toEqual({ label: '7 days (Opus): 0%', reset: '', colour: 'green', share: 0 });
  });

  it('answers the phone with the whole report, which replaces the one before', async () => {
    await setDoc(settingsDoc('usageData'), { seven_day_opus: { utilization: 3 }, error: null });
    const report = { five_hour: { utilization: 12.5, resets_at: '2031-01-01T05:00:00Z' }, extra_member: [3, 2, 1] };
    await session.execute('window.usageReport = arguments[0]', report);
    await askForUsage();
    const { updatedAt, ...stored } = await readSettings('usageData');
    expect(stored).toEqual({ ...report, error: null });
    expect(updatedAt).toBeInstanceOf(Timestamp);
  });

  it('answers with the command\'s failure beside the last good report, and clears the request', async () => {
    await session.execute('window.velmoHost = window.realHost');
    await askForUsage();
    const stored = await readSettings('usageData');
    expect(stored.error).toMatch(/^Failed to read credentials file: ./);
    expect(stored.five_hour).toEqual({ utilization: 12.5, resets_at: '2031-01-01T05:00:00Z' });
  });
});
