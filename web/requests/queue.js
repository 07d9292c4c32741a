// Per-project request queues: one request of a project runs at a time, in the order queued;
// different projects run side by side.
import { appendSystemLog } from '../conversation/render.js';
import { projectRegistry, tabStates } from '../conversation/state.js';
import { translate } from '../i18n/index.js';
import { runRequest } from './run.js';
import { runningProjects } from './runs.js';
import { failureText } from '../account/failure-text.js';
import { shortId } from './project-doc.js';

// project id -> QueueItem[] ({ text, source: "mobile" | "desktop" | "schedule", onLeave }), first in,
// first out. `onLeave`, when given, is called once as the item leaves the queue, to run or dropped.
export const requestQueues = new Map();

// Adds the item at the end of the project's queue and starts it when the project is idle.
export function enqueueRequest(projectId, item) {
  if (!requestQueues.has(projectId)) requestQueues.set(projectId, []);
  requestQueues.get(projectId).push(item);
  processQueue(projectId);
}

// The requests of a project that this desktop no longer serves (deleted, moved to another desktop,
// the account signed out) or that has no folder now: none runs in a folder the project once had.
// Only a conversation that is still shown gets the log line.
function dropQueue(projectId, queue) {
  for (const item of queue.splice(0)) {
    item.onLeave?.();
    console.log(`[queue] ${shortId(projectId)} dropped a request of ${item.text.length} characters: no folder to run in`);
    if (tabStates.has(projectId)) appendSystemLog(translate('log_request_dropped'), projectId);
  }
}

// Starts the project's next request unless one runs, in the project's folder as it is then (it may
// have been edited since the request was queued). Callers never wait for it.
export function processQueue(projectId) {
  if (runningProjects.has(projectId)) return;
  const queue = requestQueues.get(projectId);
  if (!queue || queue.length === 0) return;
  const workDir = projectRegistry.get(projectId)?.path;
  if (!workDir) {
    dropQueue(projectId, queue);
    return;
  }
  const item = queue.shift();
  item.onLeave?.();
  runningProjects.set(projectId, true);
  runRequest(workDir, item.text, projectId, item.source || 'desktop')
    .catch((error) => appendSystemLog(translate('log_run_error', { error: failureText(error) }), projectId))
    .finally(() => {
      runningProjects.delete(projectId);
      processQueue(projectId);
    });
}

// At sign-out: the requests that the leaving account queued are never run.
export function clearRequestQueues() {
  requestQueues.clear();
}
