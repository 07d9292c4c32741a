// The usage and update subsystem: its hooks into the start sequence and the
// sign-out teardown, and its load-time steps.
import { installAccountHooks } from '../account/hooks.js';
import { showFullDiskAccessRow, showSleepStatus } from './system-rows.js';
import {
  listenUsageRequests, refreshUsage, startUsageRefresh, stopUsageRefresh, stopUsageRequests,
} from './usage.js';
import { clearStaleUpdateStatus, listenUpdateRequests, stopUpdateRequests } from './update-requests.js';
import { checkForUpdate, showAppVersion, startUpdateTimers } from './updates.js';

export function initUsage() {
  installAccountHooks({
    listenUsageRequests,
    stopUsageRequests,
    listenUpdateRequests,
    stopUpdateRequests,
    clearStaleUpdateStatus,
    startUsageRefresh,
    stopUsageRefresh,
  });
  document.getElementById('settings-refresh-usage')?.addEventListener('click', () => refreshUsage());
  document.getElementById('settings-check-update')?.addEventListener('click', () => checkForUpdate());
}

// In this order, after the authentication-state handler is registered.
export function runUsageLoadSteps() {
  showSleepStatus();
  showFullDiskAccessRow();
  showAppVersion();
  startUpdateTimers();
}
