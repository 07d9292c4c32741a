// The activity line: one current text per project, shown in the bar of the view that holds it.
import { el } from '../foundation/dom.js';
import { activeProjectId, tabStates, detachedProjects, panelElements } from './state.js';

// A bar shows a green "+", the text and dots that the style cycles.
export function buildActivityParts(textElement) {
  return [
    el('span', { className: 'activity-plus', text: '+' }),
    textElement,
    el('span', { className: 'activity-dots', text: '...' }),
  ];
}

// Fills the markup's empty main bar once at load; each side panel builds its own from the same parts.
export function mountActivityBar() {
  const bar = document.getElementById('activity-bar');
  if (!bar) return;
  bar.classList.add('activity-bar');
  bar.replaceChildren(...buildActivityParts(el('span', { id: 'activity-text', className: 'activity-text' })));
}

function showBar(bar, textElement, text) {
  if (!bar) return;
  if (textElement) textElement.textContent = text ?? '';
  bar.classList.add('visible');
}

function hideBar(bar) {
  bar?.classList.remove('visible');
}

function mainBar() {
  return { bar: document.getElementById('activity-bar'), text: document.getElementById('activity-text') };
}

export function tabElement(projectId) {
  return [...document.querySelectorAll('#tab-bar .tab')].find((tab) => tab.dataset.id === projectId) ?? null;
}

function markTab(projectId) {
  tabElement(projectId)?.classList.add('has-activity');
}

export function setActivity(text, projectId) {
  const id = projectId || activeProjectId;
  const state = id ? tabStates.get(id) : undefined;
  if (state) {
    state.activity = text;
    if (id !== activeProjectId) markTab(id);
  }
  if (id && detachedProjects.has(id)) {
    const panel = panelElements.get(id);
    showBar(panel?.activityBar, panel?.activityText, text);
    return;
  }
  if (!id || id === activeProjectId) {
    const { bar, text: textElement } = mainBar();
    showBar(bar, textElement, text);
  }
}

export function clearActivity(projectId) {
  const id = projectId || activeProjectId;
  const state = id ? tabStates.get(id) : undefined;
  if (state) state.activity = null;
  if (id && detachedProjects.has(id)) {
    hideBar(panelElements.get(id)?.activityBar);
    return;
  }
  if (!id || id === activeProjectId) hideBar(mainBar().bar);
}

export function showMainActivity(text) {
  const { bar, text: textElement } = mainBar();
  if (text) showBar(bar, textElement, text);
  else hideBar(bar);
}
