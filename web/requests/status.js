// The run's StatusMessage: its steps and todos are gathered in the view state and written
// 500 ms after the last change, plus once at the end of the run.
import { serverTimestamp, updateDoc } from 'firebase/firestore';
import { tabStates } from '../conversation/state.js';
import { translate } from '../i18n/index.js';

export const STATUS_WRITE_DELAY_MS = 500;
const STEP_TITLE_MAX = 100;

// The run's status message as it is added.
export function newStatusMessage() {
  return {
    role: 'status',
    type: 'text',
    text: translate('status_thinking'),
    steps: [],
    time: serverTimestamp(),
  };
}

export function cancelStatusWrite(state) {
  clearTimeout(state._statusFlushTimer);
  state._statusFlushTimer = null;
}

// Steps or todos changed: the write waits until 500 ms have passed without a further change.
export function markStatusChanged(projectId) {
  const state = tabStates.get(projectId);
  if (!state) return;
  state._statusDirty = true;
  cancelStatusWrite(state);
  state._statusFlushTimer = setTimeout(() => flushStatus(projectId), STATUS_WRITE_DELAY_MS);
}

// Closes the open step and, when one is given, opens the next.
export function pushStep(projectId, step) {
  const state = tabStates.get(projectId);
  if (!state || !state.statusDocRef) return;
  const open = state.currentSteps.findLast((existing) => !existing.done);
  if (open) open.done = true;
  if (step) state.currentSteps.push(step);
  markStatusChanged(projectId);
}

// The run's status message is being added with no steps: the view state follows it from here.
export function startStatus(state, statusRef) {
  state.statusDocRef = statusRef;
  state.currentSteps = [];
  state.pendingStepText = '';
  state._statusWritten = JSON.stringify({ steps: [] });
}

export async function flushStatus(projectId) {
  const state = tabStates.get(projectId);
  if (!state || !state.statusDocRef || !state._statusDirty) return;
  cancelStatusWrite(state);
  state._statusDirty = false;
  const update = { steps: state.currentSteps.map((step) => ({ ...step })) };
  // An emptied list leaves the last one written in place.
  if (state.todos.length > 0) update.todos = [...state.todos];
  // A write that would leave the message as it is only holds up the writes behind it.
  const written = JSON.stringify(update);
  if (written === state._statusWritten) return;
  state._statusWritten = written;
  await updateDoc(state.statusDocRef, update).catch(() => {
    if (state._statusWritten === written) state._statusWritten = null;
  });
}

// The first non-blank line of a text, without Markdown heading marks, bold marks and back-quotes.
export function makeStepTitle(text) {
  const firstLine = String(text ?? '').trim().split('\n').find((line) => line.trim() !== '');
  if (firstLine === undefined) return '';
  const title = firstLine.trim().replace(/^#+\s*/, '').replaceAll('**', '').replaceAll('`', '');
  return title.length > STEP_TITLE_MAX ? `${title.slice(0, STEP_TITLE_MAX)}...` : title;
}
