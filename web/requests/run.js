// The run of one request through Claude Code: the project is marked as processing, a status
// message follows the run's steps, and at the end the answer or the error goes into the
// conversation.
import { createChannel, invoke } from '../foundation/bridge.js';
import { setListenerStatus } from '../foundation/screens.js';
import { projectRegistry, tabStates } from '../conversation/state.js';
import { appendSystemLog, showThinkingIndicator } from '../conversation/render.js';
import { clearActivity } from '../conversation/activity.js';
import { translate } from '../i18n/index.js';
import { runSettings } from '../settings/current-settings.js';
import { readApiKey } from '../account/api-key.js';
import { activeRuns } from './runs.js';
import { cancelStatusWrite, flushStatus, startStatus } from './status.js';
import { closeRun, openRun } from './run-writes.js';
import { handleRunEvent } from './run-events.js';
import { endProgram, watchStopRequests, wasStopped } from './stop.js';
import { setSendButtonMode } from './send-button.js';
import { notifyTaskCompleted } from './notify.js';
import { buildSystemPrompt } from './system-prompt.js';
import { addToCharCount, addToCharCountLocally } from './char-count.js';
import { stripAllMarkers } from './markers.js';
import { trimOldMessages } from './messages.js';
import { updateProjectQuietly } from './project-doc.js';
import { failureText } from '../account/failure-text.js';

function resetRunFields(state) {
  state.assistantContainer = null;
  state.processedPinKeys = new Set();
  state.lastSessionId = null;
  state.modelShown = false;
  state.todos = [];
}

function clearRunFields(state) {
  state.assistantContainer = null;
  state.statusDocRef = null;
  state.currentSteps = [];
  state.pendingStepText = '';
  state.todos = [];
  state.pendingEmail = null;
  state.pendingCalendar = null;
  cancelStatusWrite(state);
  state._statusDirty = false;
}

function runArguments(channel, workDir, prompt, run, source, apiKey) {
  const { projectId, settings } = run;
  const args = { onEvent: channel, workDir, prompt, projectId };
  if (settings.model) args.model = settings.model;
  if (settings.maxTurns > 0) args.maxTurns = settings.maxTurns;
  args.systemPrompt = buildSystemPrompt(projectId, source);
  if (settings.skipPermissions || source === 'mobile') args.permissionMode = true;
  const sessionId = projectRegistry.get(projectId)?.sessionId;
  if (sessionId) args.sessionId = sessionId;
  if (apiKey) args.apiKey = apiKey;
  return args;
}

function removeThinking(run) {
  run.thinking?.remove();
  run.thinking = null;
}

// The last update of the status message is a write of its own, made before the closing writes,
// so that the phone sees the run's final steps before the message goes.
async function close(run, closing) {
  flushStatus(run.projectId);
  await closeRun(run.projectId, { statusRef: run.statusRef, ...closing });
  run.processingCleared = true;
}

function answerMessage(run, state, finalText) {
  // Markers are removed first: an answer made only of markers reads "(No output)", not nothing.
  const text = stripAllMarkers(String(finalText ?? '').trim()) || translate('status_no_output');
  const message = { role: 'assistant', type: 'text', text, model: run.settings.model };
  if (state?.pendingEmail) message.emailData = state.pendingEmail;
  if (state?.pendingCalendar) message.calendarData = state.pendingCalendar;
  return message;
}

// The session, the answer, the counter and the end of processing reach the server as one commit.
async function succeed(run, finalText) {
  const { projectId } = run;
  const state = tabStates.get(projectId);
  removeThinking(run);
  const message = answerMessage(run, state, finalText);
  const sessionId = state?.lastSessionId;
  if (sessionId) {
    // Kept for the error ending too, should this commit be refused.
    run.closingFields.sessionId = sessionId;
    const entry = projectRegistry.get(projectId);
    if (entry) entry.sessionId = sessionId;
  }
  const project = { processing: false, ...run.closingFields };
  const charCount = addToCharCountLocally(projectId, message.text.length);
  if (charCount !== null) project.charCount = charCount;
  try {
    await close(run, { message, project });
  } catch (error) {
    if (charCount !== null) addToCharCount(projectId, -message.text.length);
    throw error;
  }
  if (state) {
    state.pendingEmail = null;
    state.pendingCalendar = null;
  }
  trimOldMessages(projectId).catch((error) => console.warn('[trimOldMessages] error:', error));
}

// What Claude Code answers, on its standard error, when it is asked to skip its confirmations (as
// every phone prompt asks) by a program running as root.
const ROOT_REFUSAL = '--dangerously-skip-permissions cannot be used with root/sudo privileges';

// The error line of a failed run: Claude Code's refusal to work for root names the cure in the
// user's language; any other failure is shown with its own text.
function errorLine(error) {
  const text = failureText(error);
  return translate('log_error', { error: text.includes(ROOT_REFUSAL) ? translate('run_refused_as_root') : text });
}

async function fail(run, error) {
  const { projectId } = run;
  removeThinking(run);
  const project = { processing: false, ...run.closingFields };
  if (await wasStopped(run)) {
    appendSystemLog(translate('log_stopped'), projectId);
    await close(run, { project }).catch(() => {});
    return;
  }
  const text = errorLine(error);
  appendSystemLog(text, projectId);
  try {
    await close(run, { message: { role: 'error', type: 'text', text }, project });
  } catch (closingError) {
    // An error message the server refuses (one too large, say) must not keep the status message
    // and the processing flag.
    await close(run, { project }).catch(() => {});
    throw closingError;
  }
}

// The promise's outcome as { value } or { error, failed: true }, never a rejection; once it has
// come, it can also be read at once as `outcome`.
function settle(promise) {
  const settled = promise.then((value) => ({ value }), (error) => ({ error, failed: true }));
  settled.then((outcome) => { settled.outcome = outcome; });
  return settled;
}

// The opening writes were refused: there is no status message to update or delete.
function forgetStatus(run, state) {
  run.statusRef = null;
  if (state) state.statusDocRef = null;
}

// The opening writes were refused: there is no status message, and the program is ended.
async function endUnopenedRun(run, state) {
  forgetStatus(run, state);
  await endProgram(run.projectId, run.program);
  await run.program;
}

// The program starts without waiting for the opening writes. When they fail, its process is
// ended and the run fails with their error.
async function startAndWait(run, workDir, prompt, source) {
  const { projectId } = run;
  const apiKey = readApiKey();
  const opening = openRun(projectId);
  run.statusRef = opening.statusRef;
  const state = tabStates.get(projectId);
  if (state) startStatus(state, run.statusRef);
  const opened = settle(opening.written);
  run.thinking = showThinkingIndicator(projectId);
  run.stopWatch = watchStopRequests(projectId);
  const channel = createChannel((event) => {
    removeThinking(run);
    handleRunEvent(event, projectId);
  });
  const key = await apiKey;
  // Refused while the key was read: the program is not started at all.
  if (opened.outcome?.failed) {
    forgetStatus(run, state);
    throw opened.outcome.error;
  }
  // Stopped while the key was read: nor is it then.
  if (run.stopped) throw new Error('stopped before the program started');
  run.program = settle(invoke('run_claude', runArguments(channel, workDir, prompt, run, source, key)));
  const openingFailure = await opened;
  if (openingFailure.failed) {
    await endUnopenedRun(run, state);
    throw openingFailure.error;
  }
  const outcome = await run.program;
  if (outcome.failed) throw outcome.error;
  return outcome.value;
}

function finishRun(run) {
  const { projectId } = run;
  if (!run.processingCleared) updateProjectQuietly(projectId, { processing: false });
  clearActivity(projectId);
  setSendButtonMode('send', projectId);
  setListenerStatus('online', 'toolbar_listening', { count: projectRegistry.size });
  const state = tabStates.get(projectId);
  if (state) clearRunFields(state);
  run.stopWatch?.();
  activeRuns.delete(projectId);
  if (!run.endedAsStopped) {
    notifyTaskCompleted(projectRegistry.get(projectId)?.name ?? translate('fallback_unknown_project'));
  }
}

// source: "mobile", "desktop" (also when absent) or "schedule". Settles when the run has ended;
// rejects only when its error message could not be written.
export async function runRequest(workDir, prompt, projectId, source = 'desktop') {
  // The answer names the model the run was started with, even when the settings change meanwhile.
  const run = {
    projectId,
    settings: runSettings(),
    statusRef: null,
    thinking: null,
    stopWatch: null,
    program: null,
    stopped: false,
    stopCalls: [],
    endedAsStopped: false,
    processingCleared: false,
    closingFields: {},
  };
  activeRuns.set(projectId, run);
  setListenerStatus('listening', 'toolbar_processing');
  setSendButtonMode('stop', projectId);
  const state = tabStates.get(projectId);
  if (state) resetRunFields(state);
  try {
    try {
      await succeed(run, await startAndWait(run, workDir, prompt, source));
    } catch (error) {
      await fail(run, error);
      run.endedAsStopped = run.stopped;
    }
  } finally {
    finishRun(run);
  }
}
