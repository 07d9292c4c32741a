// Side panels: up to two projects followed in their own small columns left of the main column.
import { el } from '../foundation/dom.js';
import { setStateText, translate } from '../i18n/index.js';
import {
  tabStates, detachedProjects, panelElements, activeProjectId, projectLabel, MAX_DETACHED_PROJECTS,
} from './state.js';
import { conversationHooks as hooks } from './hooks.js';
import { buildActivityParts } from './activity.js';
import { renderTabs, showProject, showFirstDockedProject } from './tabs.js';

// Texts of the tables carry their keys, so that a change of language rewrites them.
function button(className, text, titleKey, onClick, textKey) {
  return el('button', {
    className,
    type: 'button',
    text,
    title: titleKey ? translate(titleKey) : undefined,
    dataset: { ...(titleKey && { i18nTitle: titleKey }), ...(textKey && { i18n: textKey }) },
    on: { click: onClick },
  });
}

function panelHeader(projectId, pinsSheet) {
  const pinsButton = button('header-pins-btn', '📌', 'pins_title', () => pinsSheet.classList.toggle('visible'));
  pinsButton.append(el('span', { className: 'pins-badge' }));
  return el('div', { className: 'panel-header' }, [
    el('span', { className: 'panel-name', text: projectLabel(projectId) }),
    pinsButton,
    button('header-btn', '🗜', 'compact_context', () => hooks.compactClicked(projectId)),
    button('header-btn', '↺', 'settings_reset_session', () => hooks.resetSession(projectId)),
    button('header-btn', '🗑', 'settings_clear_conversation', () => hooks.clearConversation(projectId)),
    button('header-btn panel-reattach', '▼', 'panel_reattach', () => reattachProject(projectId)),
  ]);
}

function compactBannerParts(projectId) {
  const text = el('span', {
    className: 'compact-banner-text', text: translate('compact_banner_text'), dataset: { i18n: 'compact_banner_text' },
  });
  const action = button('compact-banner-action', translate('compact_banner_action'), null,
    () => hooks.compactBannerAction(projectId), 'compact_banner_action');
  const banner = el('div', { className: 'compact-banner' }, [
    el('span', { className: 'compact-banner-icon', text: '🗜' }),
    text,
    action,
    button('compact-banner-dismiss', '×', null, () => hooks.compactBannerDismissed(projectId)),
  ]);
  return { banner, text, action };
}

function pinsSheetElement() {
  const sheet = el('div', { className: 'pins-sheet' });
  const header = el('div', {
    className: 'pins-header',
    on: { click: () => sheet.classList.toggle('collapsed') },
  }, [
    el('span', { className: 'pins-title', text: translate('pins_title'), dataset: { i18n: 'pins_title' } }),
    el('span', { className: 'pins-count' }),
    el('span', { className: 'pins-toggle', text: '▼', title: 'Toggle' }),
  ]);
  sheet.append(header, el('div', { className: 'pins-list' }));
  return sheet;
}

function inputBar(projectId) {
  const input = el('textarea', {
    className: 'panel-input',
    placeholder: translate('input_placeholder'),
    dataset: { i18nPlaceholder: 'input_placeholder' },
    attrs: { rows: '1' },
    on: {
      keydown: (event) => hooks.panelInputKeydown(projectId, event),
      input: (event) => hooks.panelInputChanged(projectId, event),
    },
  });
  const sendBtn = button('panel-send-btn', translate('input_send'), null, () => hooks.panelSendClicked(projectId), 'input_send');
  const bar = el('div', { className: 'panel-input-bar' }, [
    button('panel-attach-btn', '📎', 'input_attach_image', () => hooks.panelAttachClicked(projectId)),
    input,
    sendBtn,
  ]);
  return { bar, input, sendBtn };
}

function stagedLine(projectId) {
  const name = el('span', { className: 'panel-staged-name' });
  const line = el('div', { className: 'panel-staged' }, [
    name,
    button('panel-staged-clear', '✕', null, () => hooks.panelStagedCleared(projectId)),
  ]);
  return { line, name };
}

export function createPanel(projectId) {
  const pinsSheet = pinsSheetElement();
  const compact = compactBannerParts(projectId);
  const conversationWrapper = el('div', { className: 'panel-conversation' });
  const activityText = el('span', { className: 'activity-text' });
  const activityBar = el('div', { className: 'activity-bar' }, buildActivityParts(activityText));
  const staged = stagedLine(projectId);
  const inputs = inputBar(projectId);
  const column = el('div', { className: 'panel-column', dataset: { projectId } }, [
    panelHeader(projectId, pinsSheet), compact.banner, conversationWrapper, activityBar, pinsSheet,
    staged.line, inputs.bar,
  ]);
  document.getElementById('panels-container')?.append(column);
  const elements = {
    column,
    input: inputs.input,
    sendBtn: inputs.sendBtn,
    activityBar,
    activityText,
    conversationWrapper,
    pinsSheet,
    stagedFile: null,
    stagedPreview: staged.line,
    stagedName: staged.name,
    compactBanner: compact.banner,
    compactBannerText: compact.text,
    compactBannerAction: compact.action,
  };
  panelElements.set(projectId, elements);
  hooks.updateCompactBanner(projectId);
  return elements;
}

export function removePanel(projectId) {
  panelElements.get(projectId)?.column.remove();
  panelElements.delete(projectId);
}

function bringPanelUpToDate(projectId, state, panel) {
  if (state.activity) {
    panel.activityText.textContent = state.activity;
    panel.activityBar.classList.add('visible');
  }
  if (hooks.isProjectRunning(projectId)) {
    setStateText(panel.sendBtn, () => translate('input_stop'));
    panel.sendBtn.classList.add('stop-mode');
  }
  if (state.pins.length > 0) {
    hooks.renderPinsSheet(state.pins, (pinId) => hooks.deletePin(projectId, pinId), panel.pinsSheet);
  }
}

export function detachProject(projectId) {
  if (detachedProjects.size >= MAX_DETACHED_PROJECTS || detachedProjects.has(projectId)) return;
  const state = tabStates.get(projectId);
  if (!state) return;
  detachedProjects.add(projectId);
  const panel = createPanel(projectId);
  panel.conversationWrapper.append(state.conversationEl);
  state.conversationEl.classList.add('active');
  if (projectId === activeProjectId) showFirstDockedProject();
  bringPanelUpToDate(projectId, state, panel);
  renderTabs();
}

export function reattachProject(projectId) {
  if (!detachedProjects.has(projectId)) return;
  detachedProjects.delete(projectId);
  const conversation = tabStates.get(projectId)?.conversationEl;
  if (conversation) {
    conversation.classList.remove('active');
    document.getElementById('tab-content')?.append(conversation);
  }
  removePanel(projectId);
  renderTabs();
  showProject(projectId);
}
