// The basic drawing primitives of a conversation and the rule that finds which conversation a
// line is for.
import { el } from '../foundation/dom.js';
import { translate, currentLanguage } from '../i18n/index.js';
import { activeProjectId, wasRemoved } from './state.js';
import { oneShortLine } from '../account/failure-text.js';

function conversationsInMainColumn() {
  const tabContent = document.getElementById('tab-content');
  if (!tabContent) return { shown: null, first: null };
  return {
    shown: tabContent.querySelector('.conversation.active'),
    first: tabContent.querySelector('.conversation'),
  };
}

// A project whose conversation does not exist yet borrows the shown one; a removed project's
// output has nowhere to go and is dropped.
export function getConversationElement(projectId) {
  const id = projectId || activeProjectId;
  if (id) {
    const own = document.getElementById(`conv-${id}`);
    if (own) return own;
    if (wasRemoved(id)) return null;
  }
  const { shown, first } = conversationsInMainColumn();
  return shown ?? first ?? null;
}

function scrollToEndNextFrame(conversation) {
  requestAnimationFrame(() => {
    conversation.scrollTop = conversation.scrollHeight;
  });
}

export function scrollToBottom(projectId) {
  if (window.velmoSettings && window.velmoSettings.autoScroll === false) return;
  const conversation = getConversationElement(projectId);
  if (conversation) scrollToEndNextFrame(conversation);
}

export function scrollConversationToEnd(conversation) {
  scrollToEndNextFrame(conversation);
}

function appendToConversation(node, projectId) {
  const conversation = getConversationElement(projectId);
  if (!conversation) return null;
  conversation.append(node);
  scrollToBottom(projectId);
  return node;
}

export function userBubble(text) {
  return el('div', { className: 'msg-user', text: text ?? '' });
}

export function appendUserBubble(text, projectId) {
  return appendToConversation(userBubble(text), projectId);
}

export function assistantContainer() {
  return el('div', { className: 'msg-assistant' });
}

export function createAssistantContainer(projectId) {
  const container = assistantContainer();
  getConversationElement(projectId)?.append(container);
  return container;
}

export function divider() {
  return el('div', { className: 'msg-divider' }, [el('span', { text: translate('divider_text') })]);
}

export function appendDivider(projectId) {
  return appendToConversation(divider(), projectId);
}

export function showThinkingIndicator(projectId) {
  const dots = el('span', { className: 'thinking-dots' }, [el('span'), el('span'), el('span')]);
  const indicator = el('div', { className: 'thinking' }, [dots, el('span', { text: translate('thinking_text') })]);
  appendToConversation(indicator, projectId);
  return indicator;
}

function logTime(now) {
  const locale = currentLanguage === 'en' ? 'en-US' : currentLanguage;
  // hourCycle h23: "hour12: false" makes some locales read the first hour after midnight as 24.
  return now.toLocaleTimeString(locale, { hourCycle: 'h23' });
}

// One short line: an error's text can hold a multi-line dump that the user cannot act on.
export function appendSystemLog(text, projectId) {
  const line = el('div', { className: 'system-log', text: `[${logTime(new Date())}] ${oneShortLine(text)}` });
  return appendToConversation(line, projectId);
}
