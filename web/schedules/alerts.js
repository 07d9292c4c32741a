// Alerts that the phone binds to this desktop: once a minute the due ones are claimed and queued,
// and the queue runs them one at a time through Claude Code as a read-only web-search bot, outside
// any project. The prompt and the answer (or the error) go to the account's alert messages.
import { addDoc, collection, getDocs, query, runTransaction, serverTimestamp, where } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { createChannel, invoke } from '../foundation/bridge.js';
import { currentUser } from '../account/session.js';
import { localDesktopId } from '../account/desktop.js';
import { appendSystemLog } from '../conversation/render.js';
import { alertBotPrompt } from '../requests/instructions.js';
import { failureText } from '../account/failure-text.js';
import { promptRefusal, storedPrompt, storedText } from '../foundation/stored-values.js';
import { firedRecently, forgetFiringsAhead, isAlertDue } from './alert-rules.js';
import { firstCodePoints, repeatingPass } from './checker.js';

export const ALERT_INTERVAL_MS = 60_000;
export const ALERT_WORK_DIR = '/tmp';
export const DEFAULT_ALERT_MODEL = 'claude-haiku-4-5';
const LOGGED_PROMPT_LENGTH = 40;

// AlertJob: { alertId, alert (the data as the pass read it), uid (the account it was found for) },
// first in, first out.
export const dueAlerts = [];
let drainingAlerts = false;

const alertMessagesOf = (uid) => collection(db, 'users', uid, 'alertMessages');
const textOf = (value) => storedText(value) ?? '';

// The guard against firing twice is read again inside the transaction that stamps the firing, so
// that two passes in one minute (a checker started again, another copy of the page) fire it once.
function claimAlert(alertRef, now) {
  return runTransaction(db, async (transaction) => {
    const current = await transaction.get(alertRef);
    if (!current.exists()) return false;
    const alert = current.data();
    if (alert.enabled !== true || alert.desktopId !== localDesktopId || firedRecently(alertRef.id, alert.lastExecutedAt, now)) return false;
    transaction.update(alertRef, {
      lastExecutedAt: serverTimestamp(),
      ...(alert.repeat === 'once' ? { enabled: false } : {}),
    });
    return true;
  });
}

// A job runs and writes only while the account it was found for is the one signed in.
const stillSignedIn = (uid) => currentUser?.uid === uid;

async function runClaudeForAlert(alertId, prompt, model) {
  let collected = '';
  const channel = createChannel((event) => {
    if (event?.type === 'text' && typeof event.content === 'string') collected += event.content;
  });
  await invoke('run_claude', {
    onEvent: channel,
    workDir: ALERT_WORK_DIR,
    prompt,
    projectId: `alert-${alertId}`,
    model,
    systemPrompt: alertBotPrompt,
    permissionMode: true,
  });
  return collected;
}

// A message that is neither text nor a number is not run; the error entry says why.
async function refuseAlert(alertId, alert, uid, title) {
  const reason = `alert not run: ${promptRefusal(alert.message)}`;
  await addDoc(alertMessagesOf(uid), { role: 'error', text: reason, title, time: serverTimestamp(), alertId });
  appendSystemLog(`[Alert] Failed: ${reason}`);
}

export async function runAlert(alertId, alert, uid) {
  if (!stillSignedIn(uid)) return;
  const title = textOf(alert.title);
  const prompt = storedPrompt(alert.message);
  if (prompt === null) {
    await refuseAlert(alertId, alert, uid, title);
    return;
  }
  const model = textOf(alert.model) || DEFAULT_ALERT_MODEL;
  await addDoc(alertMessagesOf(uid), { role: 'user', text: prompt, title, time: serverTimestamp(), alertId });
  appendSystemLog(`[Alert] Executing: ${title || firstCodePoints(prompt, LOGGED_PROMPT_LENGTH)}`);
  try {
    const answer = await runClaudeForAlert(alertId, prompt, model);
    if (!stillSignedIn(uid)) return;
    await addDoc(alertMessagesOf(uid), { role: 'assistant', text: answer || '(no output)', title, model, time: serverTimestamp(), alertId });
    appendSystemLog(`[Alert] Completed: ${title || alertId}`);
  } catch (error) {
    if (!stillSignedIn(uid)) return;
    await addDoc(alertMessagesOf(uid), { role: 'error', text: failureText(error), title, time: serverTimestamp(), alertId });
    appendSystemLog(`[Alert] Failed: ${failureText(error)}`);
  }
}

export async function drainAlertQueue() {
  if (drainingAlerts || dueAlerts.length === 0) return;
  drainingAlerts = true;
  try {
    while (dueAlerts.length > 0) {
      const { alertId, alert, uid } = dueAlerts.shift();
      try {
        await runAlert(alertId, alert, uid);
      } catch (error) {
        console.error(`[Alert] ${alertId} ended early:`, error);
      }
    }
  } finally {
    drainingAlerts = false;
  }
}

// An alert that cannot be claimed (its document at the size limit, say) is looked at again by
// the next pass; the pass goes on with the other alerts.
async function takeIfDue(alert, account, now) {
  try {
    if (!isAlertDue(alert.id, alert.data(), now)) return;
    if (await claimAlert(alert.ref, now)) dueAlerts.push({ alertId: alert.id, alert: alert.data(), uid: account.uid });
  } catch (error) {
    console.error(`[Alert] Error checking alert ${alert.id}:`, error);
  }
}

export async function checkAlerts() {
  const account = currentUser;
  if (!account) return;
  const now = Date.now();
  try {
    const alerts = query(
      collection(db, 'users', account.uid, 'alerts'), where('enabled', '==', true), where('desktopId', '==', localDesktopId),
    );
    for (const alert of (await getDocs(alerts)).docs) await takeIfDue(alert, account, now);
    drainAlertQueue();
  } catch (error) {
    console.error('[Alert] Error checking alerts:', error);
  }
}

const alertChecker = repeatingPass(checkAlerts);

// Also drops the jobs still queued and the firings seen: they belong to the account that is
// signing out.
export function stopAlertChecker() {
  alertChecker.stop();
  dueAlerts.length = 0;
  forgetFiringsAhead();
}

export function startAlertChecker() {
  stopAlertChecker();
  alertChecker.start(ALERT_INTERVAL_MS);
}
