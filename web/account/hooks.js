// The start sequence and the sign-out teardown drive the listeners and timers
// of the settings, model, pairing, schedule, usage and update modules and hand
// work to the request queue. Those modules install their functions here at
// load; until one does, its part of the sequence has nothing to start or stop.
// Keeping the calls in one table avoids import cycles with modules that read
// `currentUser` and `localDesktopId` from this folder.
const noop = () => {};

export const accountHooks = {
  // usage and update requests from the phone, and the usage refresh
  listenUsageRequests: noop, // (uid)
  stopUsageRequests: noop, // stops the listener and forgets its last handled request time
  listenUpdateRequests: noop, // (uid)
  stopUpdateRequests: noop, // stops the listener and forgets its last handled request time
  clearStaleUpdateStatus: noop, // (uid)
  startUsageRefresh: noop,
  stopUsageRefresh: noop,
  // settings and models
  loadSettings: async () => {}, // (uid); reports its own failure and never fails
  resetSettings: noop, // at sign-out: the defaults come back into force
  listenModels: noop,
  stopModelListener: noop,
  listenSettingsModel: noop,
  stopSettingsModelListener: noop,
  renderProjectList: noop,
  clearProjectOutcome: noop, // at sign-out: the project answer line says nothing of the account that left
  // pairing
  listenPairingRequests: () => null, // (uid) -> unsubscribe function
  listenTrustedDevices: noop, // (uid); keeps its own handle
  stopTrustedDevices: noop,
  // schedules and alerts
  startScheduleChecker: noop,
  stopScheduleChecker: noop,
  startAlertChecker: noop,
  stopAlertChecker: noop,
  // request queue
  enqueueRequest: noop, // (projectId, { text, source })
  clearRequestQueues: noop, // at sign-out: the leaving account's queued requests never run
  claudeMdSetupPrompt: () => '',
};

export function installAccountHooks(hooks) {
  for (const [name, hook] of Object.entries(hooks)) {
    if (!(name in accountHooks)) throw new Error(`unknown account hook: ${name}`);
    accountHooks[name] = hook;
  }
}
