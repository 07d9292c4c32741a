// Stopping a project's run: from the phone's stop request, the Escape key and the stop buttons.
import { onSnapshot } from 'firebase/firestore';
import { invoke } from '../foundation/bridge.js';
import { showConfirmDialog } from '../foundation/dialog.js';
import { activeProjectId, panelElements } from '../conversation/state.js';
import { setActivity } from '../conversation/activity.js';
import { translate } from '../i18n/index.js';
import { activeRuns, isProjectRunning } from './runs.js';
import { projectRef, updateProjectQuietly } from './project-doc.js';

const STOP_RETRY_MS = 50;

// Asks the native side to end the project's program until a call lands (true) or the program's
// run settles by itself (false). `program` is the run_claude call as `settle` (run.js) makes it.
// A call can overtake the program's start on its way to the native side and find nothing there
// yet, so an answer of false is asked again; a failing call is not.
export async function endProgram(projectId, program, done = () => false) {
  while (!program.outcome && !done()) {
    let ended;
    try {
      ended = await invoke('stop_claude', { projectId });
    } catch {
      return false;
    }
    if (ended === true) return true;
    await Promise.race([program, new Promise((resolve) => setTimeout(resolve, STOP_RETRY_MS))]);
  }
  return false;
}

// The run counts as stopped by the user when the native side answers that it ends the project's
// program. A stop that comes before the program was asked to start (while the stored API key is
// read, say) is kept on the run, which then never starts its program.
export function stopRun(projectId) {
  if (!isProjectRunning(projectId)) return Promise.resolve();
  setActivity(translate('activity_stopping'), projectId);
  const run = activeRuns.get(projectId);
  if (!run) return invoke('stop_claude', { projectId }).catch(() => {});
  if (!run.program) run.stopped = true;
  if (run.stopped) return Promise.resolve();
  const call = endProgram(projectId, run.program, () => run.stopped).then((ended) => {
    if (ended) run.stopped = true;
  });
  run.stopCalls.push(call);
  return call;
}

// Resolves with whether the run was stopped, once every stop asked for it has been answered:
// the run's own call may fail before the stop's answer arrives.
export async function wasStopped(run) {
  await Promise.all(run.stopCalls);
  return run.stopped;
}

// Follows the project document during a run: a stop request set by the phone stops the run and
// is cleared. The run starts without waiting for the first snapshot, so a request that it
// already shows was left over from before this run: it is cleared without stopping anything.
export function watchStopRequests(projectId) {
  let first = true;
  return onSnapshot(
    projectRef(projectId),
    (snapshot) => {
      const leftOver = first;
      first = false;
      if (snapshot.data()?.stopRequested !== true) return;
      if (!leftOver) stopRun(projectId);
      updateProjectQuietly(projectId, { stopRequested: false });
    },
    (error) => console.error('[stopWatch] listener error:', error),
  );
}

export async function confirmStop(projectId) {
  const confirmed = await showConfirmDialog(translate('confirm_stop'), translate('input_stop'));
  if (confirmed) await stopRun(projectId);
}

function panelProjectOf(element) {
  for (const [projectId, panel] of panelElements) {
    if (panel.input === element) return projectId;
  }
  return null;
}

// Escape asks to stop the run of the panel whose input has the focus, else that of the shown project.
export function handleEscapeKey(event) {
  if (event.key !== 'Escape') return;
  const panelProject = panelProjectOf(document.activeElement);
  if (panelProject && isProjectRunning(panelProject)) {
    confirmStop(panelProject);
  } else if (activeProjectId && isProjectRunning(activeProjectId)) {
    confirmStop(activeProjectId);
  }
}
