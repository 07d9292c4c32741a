// The Usage section's rows, the reset alert and the load-time System rows.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules } from '../account/test-support.js';

const { writes } = vi.hoisted(() => ({ writes: [] }));
vi.mock('firebase/firestore', async (original) => ({
  ...(await original()),
  doc: (_, ...path) => ({ path: path.join('/') }),
  serverTimestamp: () => 'SERVER_TIME',
  setDoc: vi.fn(async (ref, fields, options) => { writes.push({ path: ref.path, fields, options }); }),
}));

const NOW = new Date('2026-03-01T12:00:00Z');
const inFromNow = (ms) => new Date(NOW.getTime() + ms).toISOString();
const HOUR = 3_600_000;
const MINUTE = 60_000;

let page;
let bridge;
let usageAnswer;

const content = () => document.getElementById('usage-content');
const rows = () => [...content().querySelectorAll('.usage-item')].map((item) => {
  const [left, right] = item.querySelectorAll('.usage-item-header span');
  const fill = item.querySelector('.usage-bar-fill');
  return { left: left.textContent, right: right.textContent, width: fill.style.width, color: fill.classList[1] };
});

beforeEach(async () => {
  writes.length = 0;
  usageAnswer = () => ({});
  bridge = installFakeBridge({ commands: { get_usage: () => usageAnswer() } });
  page = await loadAccountModules({ usage: '../usage/usage.js', session: './session.js' });
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

describe('usage rows', () => {
  it('renders each window with its rounded text, unrounded colour, capped bar and reset text', async () => {
    const cases = [
      { window: { utilization: 79.6, resets_at: inFromNow(59 * MINUTE + 30_000) }, row: { left: '5 hours: 80%', right: 'Resets in 0h 59m', width: '79.6%', color: 'yellow' } },
      { window: { utilization: 120, resets_at: inFromNow(25 * HOUR + 30 * MINUTE) }, row: { left: '5 hours: 120%', right: 'Resets in 1d 1h', width: '100%', color: 'red' } },
      { window: { utilization: 50, resets_at: inFromNow(-MINUTE) }, row: { left: '5 hours: 50%', right: 'Resets soon', width: '50%', color: 'yellow' } },
      { window: { utilization: 49.9 }, row: { left: '5 hours: 50%', right: '', width: '49.9%', color: 'green' } },
      { window: { utilization: 80, resets_at: 'not a time' }, row: { left: '5 hours: 80%', right: '', width: '80%', color: 'red' } },
      { window: { utilization: -5 }, row: { left: '5 hours: -5%', right: '', width: '0%', color: 'green' } },
      { window: {}, row: { left: '5 hours: 0%', right: '', width: '0%', color: 'green' } },
      { window: { utilization: '85' }, row: { left: '5 hours: 0%', right: '', width: '0%', color: 'green' } },
      { window: { utilization: null }, row: { left: '5 hours: 0%', right: '', width: '0%', color: 'green' } },
    ];
    for (const { window, row } of cases) {
      usageAnswer = () => ({ five_hour: window });
      await page.usage.refreshUsage();
      expect(rows()).toEqual([row]);
    }
  });

  it('lists the present windows in their order and skips null ones', async () => {
    usageAnswer = () => ({
      seven_day_opus: { utilization: 4 }, seven_day: { utilization: 2 }, five_hour: { utilization: 1 },
      seven_day_sonnet: null, extra: { utilization: 99 },
    });
    await page.usage.refreshUsage();
    expect(rows().map((row) => row.left)).toEqual(['5 hours: 1%', '7 days: 2%', '7 days (Opus): 4%']);
  });

  it('shows the no-data line for an empty report and the error line for null or a failure', async () => {
    const cases = [
      { answer: () => ({}), text: 'No usage data available', error: false },
      { answer: () => null, text: 'Failed to load usage', error: true },
      { answer: () => { throw 'API returned status 401 Unauthorized'; }, text: 'Failed to load usage', error: true },
    ];
    for (const { answer, text, error } of cases) {
      usageAnswer = answer;
      await page.usage.refreshUsage();
      expect(content().textContent).toBe(text);
      expect(content().firstElementChild.classList.contains('usage-line-error')).toBe(error);
    }
  });
});

describe('reset alert', () => {
  const report = (utilization, resetsAt) => ({ five_hour: { utilization, resets_at: resetsAt } });

  it('records the first report, alerts on a moved reset at zero use, and never twice for one time', async () => {
    page.session.setCurrentUser({ uid: 'u1' });
    const steps = [
      [report(5, 'A'), 0],
      [report(0, 'B'), 1],
      [report(0, 'B'), 1],
      [report(3, 'C'), 1],
      [report(0, 'C'), 1],
      [report(0, 'D'), 2],
    ];
    for (const [answer, expectedWrites] of steps) {
      await page.usage.checkUsageReset(answer);
      expect(writes.length).toBe(expectedWrites);
    }
    expect(writes[0]).toEqual({
      path: 'users/u1/settings/usageAlert', fields: { fiveHourResetsAt: 'B', updatedAt: 'SERVER_TIME' }, options: { merge: true },
    });
  });
});

describe('a change of language', () => {
  afterEach(async () => (await import('../i18n/index.js')).setLanguage('en'));

  it.each([
    ['the keep-awake line', async () => {
      bridge.uninstall();
      bridge = installFakeBridge({ commands: { get_sleep_status: () => ({ active: false }) } });
      await (await import('./system-rows.js')).showSleepStatus();
      return document.getElementById('sleep-status');
    }, '○ 절전 방지 꺼짐'],
    ['a usage row', async () => {
      usageAnswer = () => ({ seven_day: { utilization: 10, resets_at: inFromNow(2 * HOUR) } });
      await page.usage.refreshUsage();
      return content().querySelector('.usage-item-header');
    }, '7일: 10%2시간 0분 후 초기화'],
    ['the failure line of the usage', async () => {
      usageAnswer = () => { throw 'no token'; };
      await page.usage.refreshUsage();
      return content();
    }, '사용량을 불러오지 못했습니다'],
  ])('redraws %s from its state', async (_case, show, korean) => {
    const shown = await show();
    (await import('../i18n/index.js')).setLanguage('ko');
    expect(shown.textContent).toBe(korean);
  });
});

describe('load-time System rows', () => {
  it('shows the keep-awake line in the language of its answer, and empty on failure', async () => {
    const { showSleepStatus } = await import('./system-rows.js');
    const line = document.getElementById('sleep-status');
    for (const [answer, text] of [[() => ({ active: true }), '● Sleep prevention active'],
      [() => ({ active: false }), '○ Sleep prevention inactive'], [() => { throw 'no bus'; }, '']]) {
      bridge.uninstall();
      bridge = installFakeBridge({ commands: { get_sleep_status: answer } });
      await showSleepStatus();
      expect(line.textContent).toBe(text);
    }
  });

  it('keeps the disk-access row hidden on linux and when the call fails', async () => {
    const { showFullDiskAccessRow } = await import('./system-rows.js');
    const row = document.getElementById('settings-fda-row');
    for (const answer of [() => ({ os: 'linux' }), () => { throw 'failed'; }]) {
      bridge.uninstall();
      bridge = installFakeBridge({ commands: { get_system_info: answer } });
      await showFullDiskAccessRow();
      expect(row.style.display).toBe('none');
    }
  });
});
