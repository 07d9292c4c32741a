import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, recordHooks, deferred, flush } from './test-support.js';

// The steps that touch Firestore are stood in for; each records its call.
const { calls, steps } = vi.hoisted(() => ({ calls: [], steps: {} }));
const step = (name) => async (...args) => {
  calls.push(name);
  return steps[name]?.(...args);
};
vi.mock('./desktop.js', () => ({
  localDesktopId: 'desk-1',
  loadStoredDesktopId: () => {},
  desktopRef: () => ({}),
  ensureDesktopId: step('ensureDesktopId'),
  registerDesktop: step('registerDesktop'),
}));
vi.mock('./adoption.js', () => ({ adoptProjects: step('adoptProjects') }));
vi.mock('../conversation/log-bursts.js', () => ({
  appendBurstLog: () => {},
  forgetLogBursts: () => calls.push('forgetLogBursts'),
}));
vi.mock('./heartbeat.js', () => ({
  startHeartbeat: (uid) => calls.push(`startHeartbeat:${uid}`),
  stopHeartbeat: () => calls.push('stopHeartbeat'),
}));
vi.mock('./projects-listener.js', () => ({
  messageListeners: new Map(),
  startProjectsListener: (uid) => calls.push(`startProjectsListener:${uid}`),
  stopProjectsListener: () => calls.push('stopProjectsListener'),
  stopMessageListeners: () => calls.push('stopMessageListeners'),
}));

let page;
let bridge;
const answers = {};

function commandRecorder(name) {
  return () => {
    calls.push(name);
    return answers[name]();
  };
}

beforeEach(async () => {
  calls.length = 0;
  for (const name of Object.keys(steps)) delete steps[name];
  localStorage.clear();
  localStorage.setItem('velmo_onboarding_done', 'true');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  Object.assign(answers, {
    check_claude: () => ({ installed: true, path: '/home/u/.local/bin/claude' }),
    read_api_key: () => null,
    check_claude_auth: () => ({ authenticated: true, method: 'subscription' }),
  });
  bridge = installFakeBridge({
    commands: {
      check_claude: commandRecorder('check_claude'),
      read_api_key: commandRecorder('read_api_key'),
      check_claude_auth: commandRecorder('check_claude_auth'),
      save_api_key: () => null,
      'plugin:autostart|is_enabled': () => false,
    },
  });
  page = await loadAccountModules({
    sequence: './start-sequence.js',
    hooks: './hooks.js',
    session: './session.js',
    state: '../conversation/state.js',
    onboarding: './onboarding.js',
  });
  page.onboarding.initOnboarding();
  recordHooks(page.hooks, calls, {
    listenPairingRequests: () => () => calls.push('pairingUnsubscribe'),
  });
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const account = (uid, emailVerified = true) => ({ uid, email: `${uid}@example.com`, emailVerified });
const shownScreen = () => document.querySelector('.screen.show')?.id;
const badge = () => [document.getElementById('firebase-dot').className, document.getElementById('firebase-text').textContent];

const FULL_START = [
  'check_claude', 'read_api_key', 'check_claude_auth',
  'listenUsageRequests', 'listenUpdateRequests', 'clearStaleUpdateStatus',
  'loadSettings', 'listenModels', 'listenSettingsModel',
  'ensureDesktopId', 'registerDesktop',
  'startHeartbeat:u1', 'startUsageRefresh', 'startScheduleChecker', 'startAlertChecker',
  'adoptProjects', 'listenPairingRequests', 'listenTrustedDevices', 'startProjectsListener:u1',
];

describe('the start sequence', () => {
  it('runs every step in order for a verified account and ends serving on the dashboard', async () => {
    await page.sequence.handleAuthStateChanged(account('u1'));
    expect(calls).toEqual(FULL_START);
    expect(shownScreen()).toBe('dashboard-section');
    expect(page.session.currentUser.uid).toBe('u1');
    expect(badge()).toEqual(['status-dot online', 'Connected']);
  });

  it('shows the dashboard before the settings are loaded when the wizard is done', async () => {
    let screenDuringLoad;
    recordHooks(page.hooks, calls, { loadSettings: async () => { screenDuringLoad = shownScreen(); } });
    await page.sequence.handleAuthStateChanged(account('u1'));
    expect(screenDuringLoad).toBe('dashboard-section');
  });

  const reject = () => { throw 'Command refused'; };
  const branches = [
    ['Claude Code missing: the installation screen',
      { check_claude: () => ({ installed: false, path: null }) }, 'claude-install-section', ['check_claude']],
    ['not signed in and no stored key: the Claude Code sign-in screen',
      { check_claude_auth: () => ({ authenticated: false, method: 'none' }) }, 'claude-auth-section',
      ['check_claude', 'read_api_key', 'check_claude_auth']],
    ['a stored key: no sign-in check',
      { read_api_key: () => 'sk-ant-stored', check_claude_auth: () => ({ authenticated: false, method: 'none' }) },
      'dashboard-section', FULL_START.filter((name) => name !== 'check_claude_auth')],
    ['a failed installation check counts as installed', { check_claude: reject }, 'dashboard-section', FULL_START],
    ['a failed sign-in check counts as signed in', { check_claude_auth: reject }, 'dashboard-section', FULL_START],
    ['an unreadable credential store counts as no key', { read_api_key: reject }, 'dashboard-section', FULL_START],
  ];
  it.each(branches)('%s', async (_, changed, screen, expectedCalls) => {
    Object.assign(answers, changed);
    await page.sequence.handleAuthStateChanged(account('u1'));
    expect(shownScreen()).toBe(screen);
    expect(calls).toEqual(expectedCalls);
  });

  const lockedLine = 'The system keyring stayed locked, so the API key could not be read or saved. Unlock it and try again.';
  it.each([
    ['a keyring that stayed locked says so in the sign-in card', 'Failed to read the API key: the keyring is locked', lockedLine],
    ['a store that cannot be reached for another reason only asks for the key', 'Failed to read the API key: no bus', null],
  ])('not signed in: %s', async (_, failure, line) => {
    Object.assign(answers, {
      read_api_key: () => { throw failure; },
      check_claude_auth: () => ({ authenticated: false, method: 'none' }),
    });
    await page.sequence.handleAuthStateChanged(account('u1'));
    expect(shownScreen()).toBe('claude-auth-section');
    const status = document.getElementById('claude-auth-status');
    expect(status.style.display === 'none' ? null : status.textContent).toBe(line);
  });

  it('runs a pending wizard after registration and before the heartbeat, then shows the dashboard', async () => {
    localStorage.removeItem('velmo_onboarding_done');
    const started = page.sequence.handleAuthStateChanged(account('u1'));
    await vi.waitFor(() => expect(shownScreen()).toBe('onboarding-section'));
    expect(calls.at(-1)).toBe('registerDesktop');
    document.getElementById('onboarding-next-btn').click();
    await started;
    expect(shownScreen()).toBe('dashboard-section');
    expect(calls).toEqual(FULL_START);
    expect(localStorage.getItem('velmo_onboarding_done')).toBe('true');
  });

  it('shows the verification screen to an unverified account and serves nobody', async () => {
    await page.sequence.handleAuthStateChanged(account('u1', false));
    expect(shownScreen()).toBe('verify-section');
    expect(document.getElementById('verify-email').textContent).toBe('u1@example.com');
    expect(page.session.currentUser).toBeNull();
    expect(badge()).toEqual(['status-dot online', 'Connected']);
    expect(calls).toEqual([]);
  });
});

// Firestore unreachable at start: the step fails at once with the client's "offline" error.
const offline = () => { throw new Error('Failed to get document because the client is offline.'); };
const listenerBadge = () => [document.getElementById('listener-dot').className, document.getElementById('listener-text').textContent];
const RETRYING = ['status-dot error', 'Firebase unreachable, retrying...'];
const SECOND = 1000;

describe('a start that cannot reach Firebase', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The step fails until `back` ms after its first attempt; each attempt's time is recorded.
  function failingUntil(name, back) {
    const attempts = [];
    steps[name] = () => {
      attempts.push(Date.now());
      if (Date.now() - attempts[0] < back) offline();
    };
    return attempts;
  }
  const pausesOf = (attempts) => attempts.slice(1).map((time, index) => time - attempts[index]);
  // The clock moved on a minute at a time, as a long outage passes.
  async function passMinutes(count) {
    for (let minute = 0; minute < count; minute += 1) await vi.advanceTimersByTimeAsync(60 * SECOND);
  }

  it.each([
    ['registration', 'registerDesktop'],
    ['adoption', 'adoptProjects'],
  ])('tries the %s again with a pause growing to a minute, for an hour, then serves', async (_, name) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const attempts = failingUntil(name, 3600 * SECOND);
    const started = page.sequence.handleAuthStateChanged(account('u1'));
    await vi.advanceTimersByTimeAsync(SECOND);
    expect(listenerBadge()).toEqual(RETRYING);
    expect(badge()).toEqual(['status-dot error', 'Disconnected']);
    await passMinutes(61);
    await started;

    const pauses = pausesOf(attempts);
    expect(pauses.slice(0, 6)).toEqual([2, 4, 8, 16, 32, 60].map((s) => s * SECOND));
    expect(new Set(pauses.slice(5))).toEqual(new Set([60 * SECOND]));
    expect(attempts.length).toBeGreaterThan(60);
    // Served once Firebase answered: every step once, the failed one as often as it was tried.
    expect(calls.filter((call) => call !== name)).toEqual(FULL_START.filter((call) => call !== name));
    expect(listenerBadge()).toEqual(['status-dot', 'Idle']);
    expect(badge()).toEqual(['status-dot online', 'Connected']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('says so in the language of the page', async () => {
    page.i18n.setLanguage('ja');
    steps.registerDesktop = offline;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    page.sequence.handleAuthStateChanged(account('u1'));
    await vi.advanceTimersByTimeAsync(SECOND);
    expect(listenerBadge()[1]).toBe('Firebase に接続できません。再試行中...');
    page.i18n.setLanguage('ko');
    expect(listenerBadge()[1]).toBe('Firebase에 연결할 수 없음, 다시 시도 중...');
    await page.sequence.handleAuthStateChanged(null);
  });

  it('stops trying at sign-out, and a new sign-in runs one sequence only', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const attempts = failingUntil('registerDesktop', 90 * SECOND);
    page.sequence.handleAuthStateChanged(account('u1'));
    await vi.advanceTimersByTimeAsync(10 * SECOND);
    const triedBeforeSignOut = attempts.length;
    await page.sequence.handleAuthStateChanged(null);
    expect(vi.getTimerCount()).toBe(0);
    await passMinutes(2);
    expect(attempts).toHaveLength(triedBeforeSignOut);

    // Signed in again while Firebase is still away: one series of attempts, one projects listener.
    calls.length = 0;
    attempts.length = 0;
    const first = page.sequence.handleAuthStateChanged(account('u1'));
    await vi.advanceTimersByTimeAsync(5 * SECOND);
    const second = page.sequence.handleAuthStateChanged(account('u1'));
    await passMinutes(10);
    await Promise.all([first, second]);
    expect(pausesOf(attempts).every((pause) => pause >= 2 * SECOND)).toBe(true);
    expect(calls.filter((call) => call.startsWith('startProjectsListener'))).toEqual(['startProjectsListener:u1']);
    expect(calls.filter((call) => call.startsWith('startHeartbeat'))).toEqual(['startHeartbeat:u1']);
  });
});

describe('sign-out', () => {
  const TEARDOWN = [
    'stopSettingsModelListener', 'stopModelListener', 'resetSettings', 'stopUsageRequests', 'stopUpdateRequests',
    'stopProjectsListener', 'pairingUnsubscribe', 'stopTrustedDevices', 'stopMessageListeners', 'clearRequestQueues',
    'stopHeartbeat', 'stopUsageRefresh', 'stopScheduleChecker', 'stopAlertChecker', 'renderProjectList',
    'forgetLogBursts', 'clearProjectOutcome',
  ];

  it('stops every listener and timer in order and removes every project from the page', async () => {
    await page.sequence.handleAuthStateChanged(account('u1'));
    const pinsStopped = vi.fn();
    for (const id of ['p1', 'p2']) {
      page.state.projectRegistry.set(id, { name: id, path: `/w/${id}`, sessionId: null });
      page.state.ensureTabState(id).pinsUnsub = pinsStopped;
    }
    calls.length = 0;
    await page.sequence.handleAuthStateChanged(null);
    expect(calls).toEqual(TEARDOWN);
    expect(pinsStopped).toHaveBeenCalledTimes(2);
    expect(page.state.projectRegistry.size).toBe(0);
    expect(page.state.tabStates.size).toBe(0);
    expect(document.querySelectorAll('#tab-content .conversation')).toHaveLength(0);
    expect(shownScreen()).toBe('login-section');
    expect(page.session.currentUser).toBeNull();
    expect(badge()).toEqual(['status-dot error', 'Disconnected']);
  });

  it('stops a sequence that is waiting when the account signs out: it opens nothing afterwards', async () => {
    const check = deferred();
    answers.check_claude = () => check.promise;
    const started = page.sequence.handleAuthStateChanged(account('u1'));
    await flush();
    await page.sequence.handleAuthStateChanged(null);
    calls.length = 0;
    check.resolve({ installed: true, path: null });
    await started;
    expect(calls).toEqual([]);
    expect(shownScreen()).toBe('login-section');
  });

  it('leaves one projects listener, for the new account, when the old sequence resumes after sign-out and sign-in', async () => {
    const registration = deferred();
    steps.registerDesktop = (uid) => (uid === 'u1' ? registration.promise : undefined);
    const first = page.sequence.handleAuthStateChanged(account('u1'));
    await vi.waitFor(() => expect(calls).toContain('registerDesktop'));
    await page.sequence.handleAuthStateChanged(null);
    await page.sequence.handleAuthStateChanged(account('u2'));
    registration.resolve();
    await first;
    expect(calls.filter((name) => name.startsWith('startProjectsListener'))).toEqual(['startProjectsListener:u2']);
    expect(calls.filter((name) => name.startsWith('startHeartbeat'))).toEqual(['startHeartbeat:u2']);
    expect(page.session.currentUser.uid).toBe('u2');
  });

  it('tears the old account down when another account signs in without a sign-out between', async () => {
    await page.sequence.handleAuthStateChanged(account('u1'));
    calls.length = 0;
    await page.sequence.handleAuthStateChanged(account('u2'));
    expect(calls.slice(0, TEARDOWN.length)).toEqual(TEARDOWN);
    expect(calls.slice(TEARDOWN.length)).toEqual(FULL_START.map((name) => name.replace('u1', 'u2')));
  });
});
