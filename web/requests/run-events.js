// The events of a run's channel, as they arrive: the conversation, the activity line, the todo
// panel and the status steps follow them.
import { activeProjectId, tabStates } from '../conversation/state.js';
import { appendSystemLog, createAssistantContainer } from '../conversation/render.js';
import { appendMarkdownChunk } from '../conversation/markdown.js';
import { renderToolBlock } from '../conversation/tools.js';
import { renderTodoPanel, hideTodoPanel } from '../conversation/todo.js';
import { setActivity, clearActivity } from '../conversation/activity.js';
import { translate } from '../i18n/index.js';
import { makeStepTitle, markStatusChanged, pushStep } from './status.js';
import { processMarkers } from './marker-actions.js';
import { withoutMarkerText } from './markers.js';

const TOOL_DETAIL_MAX = 40;
export const FINISHED_TODOS_HIDE_DELAY_MS = 3000;

function textMember(event, name) {
  return typeof event[name] === 'string' ? event[name] : '';
}

function assistantContainerOf(state, projectId) {
  state.assistantContainer ??= createAssistantContainer(projectId);
  return state.assistantContainer;
}

function toolDetail(event) {
  const detail = ['file_path', 'command', 'pattern'].map((name) => textMember(event, name)).find(Boolean) ?? '';
  return detail.length > TOOL_DETAIL_MAX ? `...${detail.slice(-TOOL_DETAIL_MAX)}` : detail;
}

function onInit(event, state, projectId) {
  const sessionId = textMember(event, 'session_id');
  if (sessionId) state.lastSessionId = sessionId;
  if (!state.modelShown) {
    appendSystemLog(translate('log_model', { model: textMember(event, 'model') || 'unknown' }), projectId);
    state.modelShown = true;
  }
  setActivity(translate('activity_thinking'), projectId);
}

// A marker is complete only once its "-->" has arrived, so the whole block is scanned again only
// when the chunk just appended ends one (the mark may straddle two chunks); any other chunk would
// find the same markers as the scan before it.
const MARKER_CLOSE = '-->';
function closesMarker(rawText, chunk) {
  const from = Math.max(0, rawText.length - chunk.length - (MARKER_CLOSE.length - 1));
  return rawText.indexOf(MARKER_CLOSE, from) !== -1;
}

function onText(event, state, projectId) {
  setActivity(translate('activity_writing'), projectId);
  const container = assistantContainerOf(state, projectId);
  const content = textMember(event, 'content');
  state.pendingStepText = (state.pendingStepText ?? '') + content;
  appendMarkdownChunk(container, content, projectId);
  const block = container.lastElementChild;
  if (block?.classList.contains('text-block') && typeof block._rawMd === 'string' && closesMarker(block._rawMd, content)) {
    processMarkers(projectId, block._rawMd);
  }
}

function onTodoList(todos, state, projectId) {
  state.todos = todos;
  markStatusChanged(projectId);
  if (projectId === activeProjectId) renderTodoPanel(todos);
  setActivity('Tasks updated', projectId);
  state.pendingStepText = '';
}

function onToolUse(event, state, projectId) {
  const todos = event.input?.todos;
  if (event.tool === 'TodoWrite' && Array.isArray(todos)) {
    onTodoList(todos, state, projectId);
    return;
  }
  const tool = textMember(event, 'tool') || translate('fallback_working');
  const detail = toolDetail(event);
  setActivity(`${tool} ${detail}`, projectId);
  if (state.pendingStepText) {
    // The phone shows the steps: a marker (a credential too) must not reach it as a title.
    const title = makeStepTitle(withoutMarkerText(state.pendingStepText));
    if (title) pushStep(projectId, { text: title, done: false });
    state.pendingStepText = '';
  } else {
    pushStep(projectId, { text: `${tool} ${detail}`.trim(), done: false });
  }
  renderToolBlock(assistantContainerOf(state, projectId), event, projectId);
}

function hideFinishedTodosLater(state, projectId) {
  const todos = state.todos;
  const allDone = todos.length > 0 && todos.every((item) => item?.status === 'completed');
  if (!allDone || projectId !== activeProjectId) return;
  setTimeout(() => {
    // Another project shown meanwhile, or the list of a run that started since, keeps its panel.
    const newList = state.todos !== todos && state.todos.length > 0;
    if (projectId === activeProjectId && !newList) hideTodoPanel();
    if (state.todos === todos) state.todos = [];
  }, FINISHED_TODOS_HIDE_DELAY_MS);
}

function onResult(event, state, projectId) {
  clearActivity(projectId);
  state.pendingStepText = '';
  pushStep(projectId);
  assistantContainerOf(state, projectId);
  if (event.is_error === true) {
    const error = textMember(event, 'text') || translate('fallback_unknown_error');
    appendSystemLog(translate('log_claude_error', { error }), projectId);
  }
  hideFinishedTodosLater(state, projectId);
}

const handlers = {
  init: onInit,
  text: onText,
  tool_use: onToolUse,
  result: onResult,
  compact: (event, state, projectId) => appendSystemLog('[Compact] Context summarized', projectId),
  warning: (event, state, projectId) =>
    appendSystemLog(translate('log_stderr', { message: textMember(event, 'message') }), projectId),
};

// A project whose view is gone (removed while its run goes on) has nowhere to show the events.
export function handleRunEvent(event, projectId) {
  if (event === null || typeof event !== 'object' || Array.isArray(event)) return;
  const state = tabStates.get(projectId);
  const handler = handlers[event.type];
  if (!state || !handler) return;
  handler(event, state, projectId);
}
