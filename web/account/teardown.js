// Stops everything the start sequence started for an account, so that the next
// account starts with no listener, timer or project of this one. Runs that are
// going are left alone; requests still queued are dropped.
import { projectRegistry, tabStates } from '../conversation/state.js';
import { renderTabs, removeProjectUi } from '../conversation/tabs.js';
import { forgetLogBursts } from '../conversation/log-bursts.js';
import { accountHooks as hooks } from './hooks.js';
import { stopHeartbeat } from './heartbeat.js';
import { stopProjectsListener, stopMessageListeners } from './projects-listener.js';
import { forgetEveryHandled } from '../requests/handled-memory.js';

let pairingRequestsUnsubscribe = null;

export function keepPairingRequestsListener(unsubscribe) {
  pairingRequestsUnsubscribe = unsubscribe ?? null;
}

function stopPairingRequestsListener() {
  pairingRequestsUnsubscribe?.();
  pairingRequestsUnsubscribe = null;
}

function stopPinsListeners() {
  for (const state of tabStates.values()) {
    if (!state.pinsUnsub) continue;
    state.pinsUnsub();
    state.pinsUnsub = null;
  }
}

function removeEveryProject() {
  projectRegistry.clear();
  for (const projectId of [...tabStates.keys()]) removeProjectUi(projectId);
  renderTabs();
  hooks.renderProjectList();
}

export function teardownListeners() {
  hooks.stopSettingsModelListener();
  hooks.stopModelListener();
  hooks.resetSettings();
  hooks.stopUsageRequests();
  hooks.stopUpdateRequests();
  stopProjectsListener();
  stopPairingRequestsListener();
  hooks.stopTrustedDevices();
  stopMessageListeners();
  // The next account, or this one signing in again, starts from its registration.
  forgetEveryHandled();
  hooks.clearRequestQueues();
  stopPinsListeners();
  stopHeartbeat();
  hooks.stopUsageRefresh();
  hooks.stopScheduleChecker();
  hooks.stopAlertChecker();
  removeEveryProject();
  forgetLogBursts();
  hooks.clearProjectOutcome();
}
