// The running version, the update checks, the banner and the About section's
// offer, and the install with its progress.
import { getAppVersion, relaunch } from '../foundation/bridge.js';
import { setStateText, translate } from '../i18n/index.js';
import { failureLine } from '../account/failure-text.js';
import { checkUpdate } from './update-client.js';
import { clearOutcome, reportOutcome } from '../settings/outcome.js';

const FIRST_CHECK_DELAY_MS = 3_000;
const CHECK_INTERVAL_MS = 3_600_000;
const ACTION_BUTTON_IDS = ['update-banner-action', 'settings-update-action'];
// The About section's line under the check button: where a check or an install the user asked
// for answers.
const OUTCOME_LINE = 'settings-update-outcome';

const report = (key) => reportOutcome(OUTCOME_LINE, () => translate(key));
const reportFailure = (error) =>
  reportOutcome(OUTCOME_LINE, () => `${translate('update_error')}: ${failureLine(error)}`, { failed: true });

const byId = (id) => document.getElementById(id);

export async function showAppVersion() {
  try {
    const version = await getAppVersion();
    byId('settings-version').textContent = `v${version}`;
  } catch {
    // The markup's text stays.
  }
}

// Swaps a button for a copy of itself, dropping the handlers of earlier checks.
function freshCopy(id, onClick) {
  const old = byId(id);
  const copy = old.cloneNode(true);
  old.replaceWith(copy);
  copy.addEventListener('click', onClick);
  return copy;
}

// The buttons' text follows the offer's state through a change of language. A fresh copy of a
// button does not carry that, so the text is set after any copy is made.
function setActionButtons({ makeText, disabled }) {
  for (const id of ACTION_BUTTON_IDS) {
    const button = byId(id);
    setStateText(button, makeText);
    button.disabled = disabled;
  }
}

const withKey = (key) => () => translate(key);

function setProgress(percent) {
  byId('update-progress-bar').style.width = `${percent}%`;
}

function showOffer(offer) {
  const makeText = () => translate('update_available', { version: offer.version });
  setStateText(byId('update-banner-text'), makeText);
  byId('update-banner').style.display = 'flex';
  byId('update-progress').style.display = 'none';
  setStateText(byId('settings-update-text'), makeText);
  byId('settings-update-available').style.display = 'flex';
  freshCopy('update-banner-dismiss', () => {
    byId('update-banner').style.display = 'none';
  });
  for (const id of ACTION_BUTTON_IDS) freshCopy(id, () => installUpdate(offer));
  setActionButtons({ makeText: withKey('update_now'), disabled: false });
}

function progressHandler() {
  let downloaded = 0;
  let total = 0;
  return ({ event, data }) => {
    if (event === 'started') {
      total = data?.content_length ?? 0;
    } else if (event === 'progress') {
      downloaded += data?.chunk_length ?? 0;
      if (total <= 0) return;
      const percent = Math.min(100, Math.round((downloaded / total) * 100));
      setProgress(percent);
      setActionButtons({ makeText: () => `${translate('update_downloading')} ${percent}%`, disabled: true });
    } else if (event === 'finished') {
      setProgress(100);
      setActionButtons({ makeText: withKey('update_restart'), disabled: true });
    }
  };
}

export async function installUpdate(offer) {
  setActionButtons({ makeText: withKey('update_downloading'), disabled: true });
  byId('update-progress').style.display = '';
  setProgress(0);
  try {
    await offer.downloadAndInstall(progressHandler());
  } catch (error) {
    console.error('[Update] Download failed:', error);
    setActionButtons({ makeText: withKey('update_error'), disabled: false });
    reportFailure(error);
    return;
  }
  for (const id of ACTION_BUTTON_IDS) {
    freshCopy(id, () => relaunch().catch((error) => console.error('[Update] Relaunch failed:', error)));
  }
  setActionButtons({ makeText: withKey('update_restart'), disabled: false });
}

// A failed check the user asked for says so; the timers' checks stay quiet.
export async function checkForUpdate(silent = false) {
  try {
    if (!silent) report('update_checking');
    const offer = await checkUpdate();
    if (!offer) {
      if (!silent) report('update_no_update');
      return;
    }
    console.log('[Update] New version available:', offer.version);
    showOffer(offer);
    // The offer block below says it; an older answer there would contradict it.
    clearOutcome(OUTCOME_LINE);
  } catch (error) {
    console.error('[Update] Check result:', error);
    if (!silent) reportFailure(error);
  }
}

export function startUpdateTimers() {
  setTimeout(() => checkForUpdate(true), FIRST_CHECK_DELAY_MS);
  setInterval(() => checkForUpdate(true), CHECK_INTERVAL_MS);
}
