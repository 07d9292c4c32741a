// The page's per-project view state. The window mirrors are the same objects as the module maps,
// so readers through either name always see one truth; they are written here and nowhere else.
import { el } from '../foundation/dom.js';

export const MAX_DETACHED_PROJECTS = 2;

export const projectRegistry = new Map();
export const tabStates = new Map();
export const detachedProjects = new Set();
export const panelElements = new Map();
export let activeProjectId = null;

// Projects whose view was taken away while work for them may still be going on; output addressed
// to them is dropped instead of falling back to the shown conversation.
const removedProjects = new Set();

window.velmoActiveProjectId = null;
window.velmoTabState = tabStates;
window.velmoDetachedTabs = detachedProjects;
window.velmoPanelElements = panelElements;
window.velmoSettings = { autoScroll: true, toolBlocksExpanded: false };

export function setActiveProjectId(projectId) {
  activeProjectId = projectId ?? null;
  window.velmoActiveProjectId = activeProjectId;
}

function newTabState(projectId) {
  return {
    conversationEl: el('div', { className: 'conversation', id: `conv-${projectId}` }),
    assistantContainer: null,
    inputDraft: '',
    activity: null,
    todos: [],
    pins: [],
    pinsUnsub: null,
    processedPinKeys: new Set(),
    statusDocRef: null,
    currentSteps: [],
    modelShown: false,
    lastSessionId: null,
    charCount: 0,
    compactDismissed: false,
  };
}

export function ensureTabState(projectId) {
  if (!projectId || tabStates.has(projectId)) return tabStates.get(projectId);
  const state = newTabState(projectId);
  tabStates.set(projectId, state);
  removedProjects.delete(projectId);
  document.getElementById('tab-content')?.append(state.conversationEl);
  return state;
}

// Called only by the view's removal; the mark keeps the conversation lookup from redirecting the
// removed project's late output (a run that goes on, a queued request) into another conversation.
export function forgetTabState(projectId) {
  removedProjects.add(projectId);
  const state = tabStates.get(projectId);
  if (!state) return;
  state.conversationEl.remove();
  tabStates.delete(projectId);
}

export function wasRemoved(projectId) {
  return removedProjects.has(projectId);
}

export function projectLabel(projectId) {
  return projectRegistry.get(projectId)?.name || projectId;
}

