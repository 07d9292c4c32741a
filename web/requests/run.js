// The run of one request through Claude Code: the project is marked as processing, a status
// message follows the run's steps, and at the end the answer or the error goes into the
// conversation.
import { addDoc, deleteDoc, serverTimestamp, updateDoc } from 'firebase/firestore';
import { createChannel, invoke } from '../foundation/bridge.js';
import { setListenerStatus } from '../foundation/screens.js';
import { projectRegistry, tabStates } from '../conversation/state.js';
import { appendSystemLog, showThinkingIndicator } from '../conversation/render.js';
import { clearActivity } from '../conversation/activity.js';
import { translate } from '../i18n/index.js';
import { runSettings } from '../settings/current-settings.js';
import { readApiKey } from '../account/api-key.js';
import { activeRuns } from './runs.js';
import { addStatusMessage, cancelStatusWrite, flushStatus } from './status.js';
import { handleRunEvent } from './run-events.js';
import { watchStopRequests, wasStopped } from './stop.js';
import { setSendButtonMode } from './send-button.js';
import { notifyTaskCompleted } from './notify.js';
import { buildSystemPrompt } from './system-prompt.js';
import { addToCharCount } from './char-count.js';
import { stripAllMarkers } from './markers.js';
import { trimOldMessages } from './messages.js';
import { errorText, messagesOf, projectRef, updateProjectQuietly } from './project-doc.js';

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

// The last update goes out before the deletion; neither waits for the other's answer.
async function endStatusMessage(run) {
  const flushed = flushStatus(run.projectId);
  const deleted = run.statusRef ? deleteDoc(run.statusRef).catch(() => {}) : null;
  await Promise.all([flushed, deleted]);
}

async function saveSessionId(projectId, sessionId) {
  const entry = projectRegistry.get(projectId);
  if (entry) entry.sessionId = sessionId;
  try {
    await updateDoc(projectRef(projectId), { sessionId });
  } catch (error) {
    appendSystemLog(translate('log_error', { error: `Failed to save session: ${errorText(error)}` }), projectId);
  }
}

async function succeed(run, finalText) {
  const { projectId } = run;
  const state = tabStates.get(projectId);
  removeThinking(run);
  // Firestore applies one client's writes in the order they were made, so the session, the status
  // message and the answer are written in that order without each waiting for the one before.
  const sessionSaved = state?.lastSessionId ? saveSessionId(projectId, state.lastSessionId) : null;
  const statusEnded = endStatusMessage(run);
  // Markers are removed first: an answer made only of markers reads "(No output)", not nothing.
  const answer = stripAllMarkers(String(finalText ?? '').trim()) || translate('status_no_output');
  const message = {
    role: 'assistant', type: 'text', text: answer, time: serverTimestamp(), model: run.settings.model,
  };
  if (state?.pendingEmail) message.emailData = state.pendingEmail;
  if (state?.pendingCalendar) message.calendarData = state.pendingCalendar;
  const answered = addDoc(messagesOf(projectId), message);
  await Promise.all([sessionSaved, statusEnded, answered]);
  if (state) {
    state.pendingEmail = null;
    state.pendingCalendar = null;
  }
  addToCharCount(projectId, answer.length);
  trimOldMessages(projectId).catch((error) => console.warn('[trimOldMessages] error:', error));
}

async function fail(run, error) {
  const { projectId } = run;
  removeThinking(run);
  await endStatusMessage(run);
  if (await wasStopped(run)) {
    appendSystemLog(translate('log_stopped'), projectId);
    return;
  }
  const text = translate('log_error', { error: errorText(error) });
  appendSystemLog(text, projectId);
  await addDoc(messagesOf(projectId), { role: 'error', type: 'text', text, time: serverTimestamp() });
}

async function startAndWait(run, workDir, prompt, source) {
  const { projectId } = run;
  const statusAdded = addStatusMessage(projectId);
  run.stopWatch = watchStopRequests(projectId);
  const apiKey = readApiKey();
  run.statusRef = await statusAdded;
  const state = tabStates.get(projectId);
  if (state) {
    state.statusDocRef = run.statusRef;
    state.currentSteps = [];
    state.pendingStepText = '';
  }
  run.thinking = showThinkingIndicator(projectId);
  // A stop asked for before this run began finds no process of it and leaves the run going.
  await run.stopWatch.ready;
  const channel = createChannel((event) => {
    removeThinking(run);
    handleRunEvent(event, projectId);
  });
  return invoke('run_claude', runArguments(channel, workDir, prompt, run, source, await apiKey));
}

function finishRun(run) {
  const { projectId } = run;
  updateProjectQuietly(projectId, { processing: false });
  clearActivity(projectId);
  setSendButtonMode('send', projectId);
  setListenerStatus('online', translate('toolbar_listening', { count: projectRegistry.size }));
  const state = tabStates.get(projectId);
  if (state) clearRunFields(state);
  run.stopWatch?.stop();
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
    stopped: false,
    stopCalls: [],
    endedAsStopped: false,
  };
  activeRuns.set(projectId, run);
  setListenerStatus('listening', translate('toolbar_processing'));
  setSendButtonMode('stop', projectId);
  const state = tabStates.get(projectId);
  if (state) resetRunFields(state);
  updateProjectQuietly(projectId, { processing: true });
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
