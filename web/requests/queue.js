// Per-project request queues: one request of a project runs at a time, in the order queued;
// different projects run side by side.
import { appendSystemLog } from '../conversation/render.js';
import { projectRegistry } from '../conversation/state.js';
import { translate } from '../i18n/index.js';
import { runRequest } from './run.js';
import { runningProjects } from './runs.js';
import { failureText } from '../account/failure-text.js';

// project id -> QueueItem[] ({ text, source: "mobile" | "desktop" | "schedule" }), first in, first out.
export const requestQueues = new Map();

// Adds the item at the end of the project's queue and starts it when the project is idle.
export function enqueueRequest(projectId, workDir, item) {
  if (!requestQueues.has(projectId)) requestQueues.set(projectId, []);
  requestQueues.get(projectId).push(item);
  processQueue(projectId, workDir);
}

// A request runs in the project's folder as it is when the request starts: the folder may have
// been edited since the request was queued, or since its listener was started. `workDir` (the
// caller's) stands in only for a project this page does not know.
function folderAtStart(projectId, workDir) {
  return projectRegistry.get(projectId)?.path || workDir;
}

// Starts the project's next request unless one runs. Callers never wait for it.
export function processQueue(projectId, workDir) {
  if (runningProjects.has(projectId)) return;
  const queue = requestQueues.get(projectId);
  if (!queue || queue.length === 0) return;
  const item = queue.shift();
  runningProjects.set(projectId, true);
  runRequest(folderAtStart(projectId, workDir), item.text, projectId, item.source || 'desktop')
    .catch((error) => appendSystemLog(translate('log_run_error', { error: failureText(error) }), projectId))
    .finally(() => {
      runningProjects.delete(projectId);
      processQueue(projectId, workDir);
    });
}
