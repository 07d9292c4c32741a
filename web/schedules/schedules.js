// Prompts that the phone schedules for a project: once a minute each project that this desktop
// serves is asked for its due schedules, and each one is written into the conversation and queued
// like any other request of the project.
import { collection, doc, getDocs, limit, query, runTransaction, serverTimestamp, Timestamp, where } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { currentUser } from '../account/session.js';
import { projectRegistry } from '../conversation/state.js';
import { appendSystemLog } from '../conversation/render.js';
import { appendBurstLog } from '../conversation/log-bursts.js';
import { enqueueRequest } from '../requests/queue.js';
import { rememberOwnWrite } from '../requests/own-writes.js';
import { messagesOf } from '../requests/project-doc.js';
import { translate } from '../i18n/index.js';
import { promptRefusal, storedPrompt } from '../foundation/stored-values.js';
import { firstCodePoints, repeatingPass } from './checker.js';

export const SCHEDULE_INTERVAL_MS = 60_000;
export const FIRST_SCHEDULE_PASS_MS = 5000;
const LOGGED_PROMPT_LENGTH = 60;
// A flood of due schedules (a faulty phone, a loop) is taken a few per pass, so that its claims
// and runs leave room for the account's other work; the rest wait for the next passes.
export const SCHEDULES_PER_PASS = 10;

// Oldest first: a range filter orders the result by its field.
function dueSchedules(projectId, now) {
  const schedules = collection(db, 'projects', projectId, 'schedules');
  return getDocs(query(schedules, where('status', '==', 'pending'), where('scheduledAt', '<=', Timestamp.fromMillis(now)),
    limit(SCHEDULES_PER_PASS)));
}

// Two passes can both find a schedule pending (the early run meeting the minute, a quick sign-in
// again, a project that just moved between desktops). Only the pass whose transaction still finds
// it pending takes it, and its message is written in the same transaction, so a schedule marked
// "executed" always has its message. Resolves with true when this pass took it.
async function claimSchedule(projectId, scheduleRef, fields) {
  const message = doc(messagesOf(projectId));
  const settled = rememberOwnWrite(projectId, message.id);
  try {
    return await runTransaction(db, async (transaction) => {
      const current = await transaction.get(scheduleRef);
      if (!current.exists() || current.data().status !== 'pending') return false;
      transaction.update(scheduleRef, { status: 'executed', executedAt: serverTimestamp() });
      transaction.set(message, { ...fields, time: serverTimestamp() });
      return true;
    });
  } finally {
    settled();
  }
}

// A schedule that cannot run is taken with an error message in its place that says why.
async function refuseSchedule(projectId, schedule, reason) {
  const text = translate('log_error', { error: `schedule not run: ${reason}` });
  if (!(await claimSchedule(projectId, schedule.ref, { role: 'error', type: 'text', text }))) return;
  appendSystemLog(text, projectId);
}

async function takeSchedule(projectId, schedule) {
  const { message } = schedule.data();
  const text = storedPrompt(message);
  if (text === null) {
    await refuseSchedule(projectId, schedule, promptRefusal(message));
    return;
  }
  // The queue would drop its request unseen by the phone.
  if (!projectRegistry.get(projectId)?.path) {
    await refuseSchedule(projectId, schedule, 'the project has no folder on this desktop');
    return;
  }
  if (!(await claimSchedule(projectId, schedule.ref, { role: 'user', type: 'text', text, source: 'schedule' }))) return;
  // Logged before the request is queued, so that the log line comes before the run's own.
  appendBurstLog(`schedule:${projectId}`, `[Schedule] ${firstCodePoints(text, LOGGED_PROMPT_LENGTH)}`, projectId);
  enqueueRequest(projectId, { text, source: 'schedule' });
}

// A schedule that cannot be taken (its claim refused, its document at the size limit) stays
// pending and is tried again at the next pass; the project's other schedules do not wait for it.
async function takeDueSchedules(projectId, due) {
  for (const schedule of due.docs) {
    try {
      await takeSchedule(projectId, schedule);
    } catch (error) {
      console.error(`[Schedule] Error taking schedule ${schedule.id} of project ${projectId}:`, error);
    }
  }
}

export async function checkSchedules() {
  const account = currentUser;
  if (!account) return;
  const now = Date.now();
  for (const projectId of [...projectRegistry.keys()]) {
    if (currentUser !== account) return;
    try {
      await takeDueSchedules(projectId, await dueSchedules(projectId, now));
    } catch (error) {
      console.error(`[Schedule] Error checking project ${projectId}:`, error);
    }
  }
}

const scheduleChecker = repeatingPass(checkSchedules);

export function stopScheduleChecker() {
  scheduleChecker.stop();
}

export function startScheduleChecker() {
  scheduleChecker.start(SCHEDULE_INTERVAL_MS);
  setTimeout(scheduleChecker.tick, FIRST_SCHEDULE_PASS_MS);
}
