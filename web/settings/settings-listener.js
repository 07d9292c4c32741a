// Follows the user's settings document while the page runs, so that a model picked on the phone
// (or another desktop) takes effect at once. Only `claude.model` is taken over, and nothing is
// saved back. The first answer from the server also completes a load that failed at sign-in.
import { onSnapshot } from 'firebase/firestore';
import { currentUser } from '../account/session.js';
import { currentSettings, settingText } from './current-settings.js';
import { isSettingsLoaded, modelChangeWaiting, settingsRef, takeStoredSettings } from './store.js';
import { updateModelToggle } from './models.js';

let settingsUnsubscribe = null;

// The member is kept as stored, as a load keeps it; the select shows it only when it is text.
function adoptModel(stored) {
  const model = stored.claude?.model ?? '';
  if (model === currentSettings.claude.model) return;
  currentSettings.claude.model = model;
  const select = document.getElementById('settings-model');
  if (select) select.value = settingText(model);
  updateModelToggle();
}

function handleSettingsSnapshot(uid, snapshot) {
  const { fromCache, hasPendingWrites } = snapshot.metadata;
  if (!isSettingsLoaded(uid)) {
    // Only the server's own record completes a load: a snapshot that still carries writes of this
    // page may show them over a record the client has not received yet.
    if (!fromCache && !hasPendingWrites) takeStoredSettings(uid, snapshot.exists() ? snapshot.data() : null);
    return;
  }
  // A model picked here and not yet acknowledged by the store wins over an older stored one.
  if (!snapshot.exists() || hasPendingWrites || modelChangeWaiting()) return;
  adoptModel(snapshot.data());
}

export function stopSettingsModelListener() {
  settingsUnsubscribe?.();
  settingsUnsubscribe = null;
}

export function listenSettingsModel() {
  stopSettingsModelListener();
  const uid = currentUser?.uid;
  if (!uid) return;
  settingsUnsubscribe = onSnapshot(
    settingsRef(uid),
    { includeMetadataChanges: true },
    (snapshot) => handleSettingsSnapshot(uid, snapshot),
    (error) => console.error('[Settings] Listen error:', error),
  );
}
