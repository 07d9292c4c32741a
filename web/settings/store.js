// The user's settings document, users/{uid}/settings/desktop, shared by all of the user's
// desktops: loaded once per sign-in, saved 500 ms after the last change.
//
// Until a load of the signed-in account has succeeded, the page does not know the stored record,
// so a save then merges only the members changed here; otherwise the defaults in force would
// overwrite what the user stored. Saves and loads act only for the account that started them.
import { doc, getDoc, serverTimestamp, setDoc } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { translate } from '../i18n/index.js';
import { appendSystemLog } from '../conversation/render.js';
import { currentUser } from '../account/session.js';
import { failureText } from '../account/failure-text.js';
import { SETTINGS_DEFAULTS, currentSettings, overlaySettings, replaceSettings } from './current-settings.js';
import { fillSettingsForm, applySettings } from './form.js';

const SAVE_DELAY_MS = 500;
// Logout waits this long at most for the last save to reach the store.
const LOGOUT_SAVE_WAIT_MS = 3000;

let loadedUid = null;
// "group.member" names changed here since the account's settings were last taken over.
const changedMembers = new Set();
// The scheduled save: its account, its timer and the members changed since the last write.
let pendingSave = null;

export const settingsRef = (uid) => doc(db, 'users', uid, 'settings', 'desktop');
const signedInUid = () => currentUser?.uid ?? null;

export const isSettingsLoaded = (uid) => uid !== null && loadedUid === uid;

// True while a model picked here has not been handed to the store yet.
export const modelChangeWaiting = () => pendingSave?.members.has('claude.model') === true;

function onlyChangedMembers() {
  const record = {};
  for (const name of changedMembers) {
    const [group, member] = name.split('.');
    record[group] ??= {};
    record[group][member] = currentSettings[group][member];
  }
  return record;
}

async function writeSettings(uid) {
  if (!uid || signedInUid() !== uid) return;
  const record = isSettingsLoaded(uid) ? currentSettings : onlyChangedMembers();
  try {
    await setDoc(settingsRef(uid), { ...record, updatedAt: serverTimestamp() }, { merge: true });
  } catch (error) {
    appendSystemLog(translate('log_settings_save_failed', { error: failureText(error) }));
  }
}

// Every call restarts the 500 ms wait; `changedMember` ("group.member") names what changed.
export function saveSettings(changedMember) {
  const members = pendingSave?.members ?? new Set();
  if (changedMember) members.add(changedMember);
  if (pendingSave) clearTimeout(pendingSave.timer);
  const uid = signedInUid();
  const save = { uid, members, timer: null };
  save.timer = setTimeout(() => {
    if (pendingSave === save) pendingSave = null;
    writeSettings(uid);
  }, SAVE_DELAY_MS);
  pendingSave = save;
}

// A control's change: the member takes the value and a save is scheduled.
export function changeSetting(group, member, value) {
  currentSettings[group][member] = value;
  changedMembers.add(`${group}.${member}`);
  saveSettings(`${group}.${member}`);
}

// Logout: a scheduled save is written before the account goes, waiting a bounded time for the
// store's answer so that an offline page can still sign out.
export async function flushSettingsSave() {
  if (!pendingSave) return;
  const { uid, timer } = pendingSave;
  clearTimeout(timer);
  pendingSave = null;
  let giveUp;
  const waited = new Promise((resolve) => { giveUp = setTimeout(resolve, LOGOUT_SAVE_WAIT_MS); });
  await Promise.race([writeSettings(uid), waited]);
  clearTimeout(giveUp);
}

function showSettings(settings) {
  replaceSettings(settings);
  fillSettingsForm();
  applySettings();
}

// The stored record (null when there is none) becomes the settings in force; changes made here
// before it was known stay, since they are newer.
export function takeStoredSettings(uid, stored) {
  const settings = overlaySettings(stored);
  for (const name of changedMembers) {
    const [group, member] = name.split('.');
    settings[group][member] = currentSettings[group][member];
  }
  loadedUid = uid;
  changedMembers.clear();
  showSettings(settings);
}

export async function loadSettings(uid) {
  try {
    const snapshot = await getDoc(settingsRef(uid));
    if (signedInUid() !== uid) return;
    takeStoredSettings(uid, snapshot.exists() ? snapshot.data() : null);
  } catch (error) {
    appendSystemLog(translate('log_settings_load_failed', { error: failureText(error) }));
  }
}

// At sign-out: nothing of the account stays in force for the next one.
export function resetSettings() {
  if (pendingSave) clearTimeout(pendingSave.timer);
  pendingSave = null;
  loadedUid = null;
  changedMembers.clear();
  showSettings(SETTINGS_DEFAULTS);
}
