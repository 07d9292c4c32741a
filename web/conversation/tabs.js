// The tab bar and the main column: which docked project is shown, and clearing the column when
// none is left.
import { el } from '../foundation/dom.js';
import { translate } from '../i18n/index.js';
import {
  projectRegistry, tabStates, detachedProjects, activeProjectId, setActiveProjectId, ensureTabState,
  forgetTabState, wasRemoved, projectLabel, MAX_DETACHED_PROJECTS,
} from './state.js';
import { conversationHooks as hooks } from './hooks.js';
import { showMainActivity, tabElement } from './activity.js';
import { renderTodoPanel, hideTodoPanel } from './todo.js';
import { scrollConversationToEnd } from './render.js';
import { hideMainCompactBanner } from './compact-banner.js';

const MAIN_INPUT_MAX_HEIGHT_PX = 120;

const byId = (id) => document.getElementById(id);

function setHeaderLabel(text) {
  const label = byId('main-header-label');
  if (label) label.textContent = text;
}

function dockedConversations() {
  return byId('tab-content')?.querySelectorAll('.conversation') ?? [];
}

function arrowButton(text, titleKey, action) {
  return el('button', {
    className: 'tab-arrow',
    type: 'button',
    text,
    title: translate(titleKey),
    on: {
      click: (event) => {
        event.stopPropagation();
        action();
      },
    },
  });
}

export function createTab(projectId) {
  const state = ensureTabState(projectId);
  const detached = detachedProjects.has(projectId);
  const shown = projectId === activeProjectId && !detached;
  const classes = ['tab'];
  if (shown) classes.push('active');
  if (detached) classes.push('detached');
  if (state.activity && !shown && !detached) classes.push('has-activity');

  const tab = el('div', {
    className: classes.join(' '),
    dataset: { id: projectId },
    on: { click: () => showProject(projectId) },
  });
  if (detached) tab.append(arrowButton('▼', 'panel_reattach', () => hooks.reattachProject(projectId)));
  tab.append(el('span', { className: 'tab-label', text: projectLabel(projectId) }));
  if (!detached && detachedProjects.size < MAX_DETACHED_PROJECTS) {
    tab.append(arrowButton('▶', 'panel_detach', () => hooks.detachProject(projectId)));
  }
  return tab;
}

function folderKey(projectId) {
  return (projectRegistry.get(projectId)?.path ?? '').replace(/\/+$/, '');
}

// Docked projects that share a folder sit next to each other; groups keep the order in which
// their folder first appears in the registry.
function dockedTabOrder() {
  const docked = [...projectRegistry.keys()].filter((id) => !detachedProjects.has(id));
  const placed = new Set();
  const order = [];
  for (const id of docked) {
    if (placed.has(id)) continue;
    const folder = folderKey(id);
    for (const member of docked.filter((other) => folderKey(other) === folder)) {
      placed.add(member);
      order.push(member);
    }
  }
  return order;
}

export function renderTabs() {
  const bar = byId('tab-bar');
  bar?.replaceChildren();
  if (projectRegistry.size === 0) {
    bar?.append(el('div', { className: 'tab-empty', text: translate('tab_no_project'), dataset: { i18n: 'tab_no_project' } }));
    setHeaderLabel('');
    return;
  }
  const detachedInOrder = [...projectRegistry.keys()].filter((id) => detachedProjects.has(id));
  for (const id of [...detachedInOrder, ...dockedTabOrder()]) bar?.append(createTab(id));
  setHeaderLabel(activeProjectId ? projectLabel(activeProjectId) : '');
}

function fitMainInput(input) {
  input.style.height = 'auto';
  if (input.value) input.style.height = `${Math.min(input.scrollHeight, MAIN_INPUT_MAX_HEIGHT_PX)}px`;
}

function restoreMainColumn(projectId, state) {
  const input = byId('prompt-input');
  if (input) {
    input.value = state.inputDraft;
    fitMainInput(input);
  }
  showMainActivity(state.activity);
  if (state.todos.length > 0) renderTodoPanel(state.todos);
  else hideTodoPanel();
  if (state.pins.length > 0) hooks.renderPinsSheet(state.pins, (pinId) => hooks.deletePin(projectId, pinId));
  else hooks.hidePinsSheet();
  hooks.updateCompactBanner(projectId);
  hooks.setSendButtonMode(hooks.isProjectRunning(projectId) ? 'stop' : 'send', projectId);
}

function markShownTab(projectId) {
  tabElement(projectId)?.classList.remove('has-activity');
  for (const tab of byId('tab-bar')?.querySelectorAll('.tab:not(.detached)') ?? []) {
    tab.classList.toggle('active', tab.dataset.id === projectId);
  }
}

export function showProject(projectId) {
  if (!projectRegistry.has(projectId) || detachedProjects.has(projectId)) return;
  const state = ensureTabState(projectId);
  const input = byId('prompt-input');
  const previous = activeProjectId ? tabStates.get(activeProjectId) : undefined;
  if (previous && input) previous.inputDraft = input.value;

  for (const conversation of dockedConversations()) conversation.classList.remove('active');
  setActiveProjectId(projectId);
  state.conversationEl.classList.add('active');
  setHeaderLabel(projectLabel(projectId));

  restoreMainColumn(projectId, state);
  markShownTab(projectId);
  scrollConversationToEnd(state.conversationEl);
  input?.focus();
}

export function clearMainColumn() {
  setActiveProjectId(null);
  for (const conversation of dockedConversations()) conversation.classList.remove('active');
  showMainActivity(null);
  hideTodoPanel();
  hooks.hidePinsSheet();
  hideMainCompactBanner();
  const input = byId('prompt-input');
  if (input) {
    input.value = '';
    fitMainInput(input);
  }
  setHeaderLabel('');
}

// Shows the first docked project in registry order, or clears the main column when there is none.
export function showFirstDockedProject() {
  const next = [...projectRegistry.keys()].find((id) => !detachedProjects.has(id) && !wasRemoved(id));
  if (next) showProject(next);
  else clearMainColumn();
}

export function removeProjectUi(projectId) {
  if (detachedProjects.has(projectId)) {
    detachedProjects.delete(projectId);
    hooks.removePanel(projectId);
  }
  const wasShown = projectId === activeProjectId;
  forgetTabState(projectId);
  if (wasShown) showFirstDockedProject();
  renderTabs();
}
