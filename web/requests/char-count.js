// The project's context counter (`charCount` of its view state): every change redraws the
// compact banner and is mirrored into the project document without waiting.
import { tabStates } from '../conversation/state.js';
import { conversationHooks } from '../conversation/hooks.js';
import { shortId, updateProjectQuietly } from './project-doc.js';

function publish(projectId, state) {
  conversationHooks.updateCompactBanner(projectId);
  updateProjectQuietly(projectId, { charCount: state.charCount });
}

export function setCharCount(projectId, count) {
  const state = tabStates.get(projectId);
  if (!state) return;
  state.charCount = count;
  console.log(`[charCount] ${shortId(projectId)} set to ${count}`);
  publish(projectId, state);
}

export function addToCharCount(projectId, length) {
  const count = addToCharCountLocally(projectId, length);
  if (count !== null) updateProjectQuietly(projectId, { charCount: count });
}

// For a write that carries the counter itself: counts at once, so that any later write of the
// counter includes this length, and returns the new count (null without view state).
export function addToCharCountLocally(projectId, length) {
  const state = tabStates.get(projectId);
  if (!state) return null;
  // A length taken back after a reset in between would leave the counter below zero.
  state.charCount = Math.max(0, state.charCount + length);
  console.log(`[charCount] ${shortId(projectId)} +${length} = ${state.charCount}`);
  conversationHooks.updateCompactBanner(projectId);
  return state.charCount;
}

// A session boundary: the counter starts again and the banner may come back.
export function resetCharCount(projectId) {
  const state = tabStates.get(projectId);
  if (!state) return;
  state.charCount = 0;
  state.compactDismissed = false;
  console.log(`[charCount] ${shortId(projectId)} reset`);
  publish(projectId, state);
}
