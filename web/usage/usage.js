// The plan's usage windows in the settings panel's Usage section, the reset
// alert for the phone, and the answers to the phone's usage requests.
import { serverTimestamp, setDoc } from 'firebase/firestore';
import { invoke } from '../foundation/bridge.js';
import { el } from '../foundation/dom.js';
import { setStateText, translate } from '../i18n/index.js';
import { currentUser } from '../account/session.js';
import { failureText } from '../account/failure-text.js';
import { clearRequestFlag, remoteRequestListener, settingsDoc } from './remote-request.js';

const USAGE_REFRESH_MS = 300_000;
const USAGE_ROWS = [
  ['five_hour', 'usage_5h'],
  ['seven_day', 'usage_7d'],
  ['seven_day_sonnet', 'usage_7d_sonnet'],
  ['seven_day_opus', 'usage_7d_opus'],
];

let usageRefreshTimer = null;
let lastUsageResets = { fiveHour: null, sevenDay: null };

const usageContent = () => document.getElementById('usage-content');

function showUsageLine(key, { error = false } = {}) {
  const line = el('div', { className: 'settings-row-desc usage-line', text: translate(key), dataset: { i18n: key } });
  if (error) line.classList.add('usage-line-error');
  usageContent()?.replaceChildren(line);
}

export function fetchUsage() {
  return invoke('get_usage');
}

export function usageColor(percent) {
  if (percent >= 80) return 'red';
  if (percent >= 50) return 'yellow';
  return 'green';
}

export function formatResetTime(resetsAt) {
  if (!resetsAt) return '';
  const ms = new Date(resetsAt).getTime() - Date.now();
  // A time that does not parse counts as missing, not as "NaNh NaNm".
  if (Number.isNaN(ms)) return '';
  if (ms <= 0) return translate('usage_reset_soon');
  const hours = Math.floor(ms / 3_600_000);
  const mins = Math.floor((ms % 3_600_000) / 60_000);
  if (hours >= 24) return translate('usage_reset_days', { days: Math.floor(hours / 24), hours: hours % 24 });
  return translate('usage_reset_hours', { hours, mins });
}

function resetText(resetsAt) {
  const time = formatResetTime(resetsAt);
  if (!time) return '';
  if (time === translate('usage_reset_soon')) return time;
  return translate('usage_resets_in', { time });
}

// A row's texts follow a change of language.
function stateSpan(options, makeText) {
  const span = el('span', options);
  setStateText(span, makeText);
  return span;
}

// A utilization that is not a finite number (missing, text, another type) counts as 0; the bar
// never reaches outside 0 to 100 %, where its width would be refused and the fill fill the bar.
export function renderUsageItem(label, utilization, resetsAt) {
  const percent = Number.isFinite(utilization) ? utilization : 0;
  const fill = el('div', { className: `usage-bar-fill ${usageColor(percent)}` });
  fill.style.width = `${Math.min(Math.max(percent, 0), 100)}%`;
  return el('div', { className: 'usage-item' }, [
    el('div', { className: 'usage-item-header' }, [
      stateSpan({}, () => `${translate(label)}: ${Math.round(percent)}%`),
      stateSpan({ className: 'usage-item-reset' }, () => resetText(resetsAt)),
    ]),
    el('div', { className: 'usage-bar' }, [fill]),
  ]);
}

export function renderUsage(report) {
  if (report === null || typeof report !== 'object') throw new TypeError('usage report is not an object');
  const rows = USAGE_ROWS.filter(([member]) => report[member])
    .map(([member, label]) => renderUsageItem(label, report[member].utilization, report[member].resets_at));
  if (rows.length === 0) return showUsageLine('usage_no_data');
  usageContent()?.replaceChildren(...rows);
}

export async function refreshUsage() {
  showUsageLine('usage_loading');
  try {
    const report = await fetchUsage();
    renderUsage(report);
    checkUsageReset(report);
  } catch {
    showUsageLine('usage_error', { error: true });
  }
}

function movedResetAt(window, resetsAt, lastResetsAt) {
  return resetsAt && resetsAt !== lastResetsAt && window.utilization === 0 ? resetsAt : null;
}

// Tells the phone that the five-hour or seven-day window has started afresh.
export async function checkUsageReset(report) {
  const user = currentUser;
  if (!user) return;
  const fiveAt = report?.five_hour?.resets_at ?? null;
  const sevenAt = report?.seven_day?.resets_at ?? null;
  const previous = lastUsageResets;
  lastUsageResets = { fiveHour: fiveAt, sevenDay: sevenAt };
  if (previous.fiveHour === null && previous.sevenDay === null) return;
  const alert = {};
  const fiveHourResetsAt = movedResetAt(report?.five_hour, fiveAt, previous.fiveHour);
  const sevenDayResetsAt = movedResetAt(report?.seven_day, sevenAt, previous.sevenDay);
  if (fiveHourResetsAt) alert.fiveHourResetsAt = fiveHourResetsAt;
  if (sevenDayResetsAt) alert.sevenDayResetsAt = sevenDayResetsAt;
  if (Object.keys(alert).length === 0) return;
  try {
    await setDoc(settingsDoc(user.uid, 'usageAlert'), { ...alert, updatedAt: serverTimestamp() }, { merge: true });
  } catch (error) {
    console.error('checkUsageReset write failed:', error);
  }
}

export function stopUsageRefresh() {
  if (usageRefreshTimer) clearInterval(usageRefreshTimer);
  usageRefreshTimer = null;
}

export function startUsageRefresh() {
  stopUsageRefresh();
  refreshUsage();
  usageRefreshTimer = setInterval(refreshUsage, USAGE_REFRESH_MS);
}

async function answerUsageRequest(uid) {
  const usageData = settingsDoc(uid, 'usageData');
  try {
    const report = await fetchUsage();
    await setDoc(usageData, { ...report, updatedAt: serverTimestamp(), error: null });
  } catch (error) {
    try {
      await setDoc(usageData, { error: failureText(error), updatedAt: serverTimestamp() }, { merge: true });
    } catch (writeError) {
      console.error('[Usage] Failed to write error:', writeError);
    }
  }
  await clearRequestFlag(uid, 'usageRequest', '[Usage]');
}

const usageRequests = remoteRequestListener('usageRequest', answerUsageRequest, '[Usage]');
export const listenUsageRequests = (uid) => usageRequests.listen(uid);
export const stopUsageRequests = () => usageRequests.stop();
