// A project's stored conversation, drawn when its listener starts. The messages are built apart
// from the page and attached in one step, so that the page lays the history out once and scrolls
// to its end once.
import { appendMarkdownMessage } from './markdown.js';
import { assistantContainer, divider, getConversationElement, scrollToBottom, userBubble } from './render.js';

function messageElement({ role, text }, projectId) {
  if (role === 'divider') return divider();
  if (role === 'user') return userBubble(text);
  const container = assistantContainer();
  appendMarkdownMessage(container, text, projectId);
  return container;
}

// messages: oldest first, each { role: 'divider' | 'user' | 'assistant', text }.
export function drawHistory(messages, projectId) {
  const conversation = getConversationElement(projectId);
  if (!conversation || messages.length === 0) return;
  const history = document.createDocumentFragment();
  for (const message of messages) history.append(messageElement(message, projectId));
  conversation.append(history);
  scrollToBottom(projectId);
}
