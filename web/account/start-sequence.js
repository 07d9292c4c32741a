// The one authentication-state handler that drives the page: which screen
// shows, and for a verified account the start sequence that ends with the
// projects listener open.
import { invoke } from '../foundation/bridge.js';
import {
  setConnectionStatus, setListenerStatus, showLoginScreen, showVerifyScreen, showInstallScreen, showClaudeAuthScreen, showDashboard,
} from '../foundation/screens.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { accountHooks as hooks } from './hooks.js';
import { setCurrentUser } from './session.js';
import { readApiKeyState } from './api-key.js';
import { lookForClaudeCodeWhileShown, showKeyringLocked } from './claude-setup.js';
import { ensureDesktopId, registerDesktop } from './desktop.js';
import { startHeartbeat } from './heartbeat.js';
import { adoptProjects } from './adoption.js';
import { runOnboarding } from './onboarding.js';
import { startProjectsListener } from './projects-listener.js';
import { teardownListeners, keepPairingRequestsListener } from './teardown.js';
import { storageKeys } from './storage-keys.js';

// Every call of the handler starts a new generation. A sequence that finds a
// newer one after one of its waits stops there, so it opens nothing for an
// account that is gone and never leaves a second projects listener.
let generation = 0;
// Something of an account may be running since the last teardown.
let accountStarted = false;

function tearDown() {
  teardownListeners();
  accountStarted = false;
}

// A check that fails counts as passed: the program then works as if Claude Code
// were installed and signed in.
async function askOrNull(command) {
  try {
    return await invoke(command);
  } catch {
    return null;
  }
}

// True when the sequence may go on; otherwise the matching set-up screen shows.
async function claudeCodeReady(isCurrent) {
  const installation = await askOrNull('check_claude');
  if (!isCurrent()) return false;
  if (installation?.installed === false) {
    showInstallScreen();
    lookForClaudeCodeWhileShown();
    return false;
  }
  const { apiKey, locked } = await readApiKeyState();
  if (!isCurrent()) return false;
  if (apiKey) return true;
  const signIn = await askOrNull('check_claude_auth');
  if (!isCurrent()) return false;
  if (signIn?.authenticated === false) {
    showClaudeAuthScreen();
    // The key is there but could not be read: the card says why rather than only asking for it.
    if (locked) showKeyringLocked();
    return false;
  }
  return true;
}

function askNotificationPermission() {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  Promise.resolve(Notification.requestPermission()).catch(() => {});
}

function announceAccount(email) {
  appendSystemLog(translate('log_signed_in', { email }));
  const accountLine = document.getElementById('settings-email');
  if (accountLine) accountLine.textContent = email ?? '';
}

// A step that needs Firestore and fails (a PC started before its network is up: "client is
// offline") is tried again after a pause that doubles up to a minute, for as long as the account
// stays signed in, so that the desktop serves as soon as Firebase answers.
const FIRST_PAUSE_MS = 2_000;
const LONGEST_PAUSE_MS = 60_000;

// The pause of the sequence that waits to try again, if one does: { timer, resolve }.
let retryPause = null;

function pauseBeforeRetry(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      retryPause = null;
      resolve();
    }, ms);
    retryPause = { timer, resolve };
  });
}

// A sign-out or another account ends the pause at once; the waiting sequence then finds that it is
// no longer current and stops.
function endRetryPause() {
  if (!retryPause) return;
  clearTimeout(retryPause.timer);
  retryPause.resolve();
  retryPause = null;
}

function showRetrying(retrying) {
  setConnectionStatus(!retrying);
  if (retrying) setListenerStatus('error', 'toolbar_firebase_retrying');
  else setListenerStatus('', 'toolbar_idle');
}

// True once the step has succeeded while the sequence is still current.
async function stepUntilDone(name, step, isCurrent) {
  let pause = FIRST_PAUSE_MS;
  let failedBefore = false;
  for (;;) {
    try {
      await step();
      if (failedBefore && isCurrent()) showRetrying(false);
      return isCurrent();
    } catch (error) {
      if (!isCurrent()) return false;
      console.warn(`[start] ${name} failed, trying again in ${pause / 1000} s:`, error);
      if (!failedBefore) showRetrying(true);
      failedBefore = true;
      await pauseBeforeRetry(pause);
      if (!isCurrent()) return false;
      pause = Math.min(pause * 2, LONGEST_PAUSE_MS);
    }
  }
}

async function runStartSequence(account, isCurrent) {
  const uid = account.uid;
  if (!(await claudeCodeReady(isCurrent))) return;

  accountStarted = true;
  hooks.listenUsageRequests(uid);
  hooks.listenUpdateRequests(uid);
  hooks.clearStaleUpdateStatus(uid);
  const wizardPending = !localStorage.getItem(storageKeys.onboardingDone);
  if (!wizardPending) showDashboard();
  announceAccount(account.email);

  await hooks.loadSettings(uid);
  if (!isCurrent()) return;
  hooks.listenModels();
  hooks.listenSettingsModel();
  askNotificationPermission();

  await ensureDesktopId();
  if (!isCurrent()) return;
  if (!(await stepUntilDone('desktop registration', () => registerDesktop(uid), isCurrent))) return;
  if (wizardPending) {
    await runOnboarding();
    if (!isCurrent()) return;
  }

  startHeartbeat(uid);
  hooks.startUsageRefresh();
  hooks.startScheduleChecker();
  hooks.startAlertChecker();
  if (!(await stepUntilDone('project adoption', () => adoptProjects(uid), isCurrent))) return;

  keepPairingRequestsListener(hooks.listenPairingRequests(uid));
  hooks.listenTrustedDevices(uid);
  startProjectsListener(uid);
}

export async function handleAuthStateChanged(account) {
  generation += 1;
  const mine = generation;
  const isCurrent = () => mine === generation;
  endRetryPause();

  if (!account) {
    tearDown();
    setCurrentUser(null);
    setConnectionStatus(false);
    showLoginScreen();
    return;
  }
  // The authentication library calls again only for another account: what the
  // previous one started goes first.
  if (accountStarted) tearDown();
  if (!account.emailVerified) {
    setCurrentUser(null);
    setConnectionStatus(true);
    showVerifyScreen(account.email);
    return;
  }
  setCurrentUser(account);
  setConnectionStatus(true);
  await runStartSequence(account, isCurrent);
}
