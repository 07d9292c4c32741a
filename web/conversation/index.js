// Load-time set-up of the conversation view: the highlighting and Markdown set-up come with the
// imports, before anything is drawn; the main column's todo panel, activity bar, pins sheet and
// compact banner get their parts.
import './markdown.js';
import { mountTodoPanel } from './todo.js';
import { mountActivityBar } from './activity.js';
import { installConversationHooks } from './hooks.js';
import { hidePinsSheet, renderPinsSheet, wireMainPinsSheet } from './pins-sheet.js';
import { updateCompactBanner } from './compact-banner.js';
import { detachProject, reattachProject, removePanel } from './panels.js';

export function initConversationView() {
  mountTodoPanel();
  mountActivityBar();
  installConversationHooks({
    renderPinsSheet, hidePinsSheet, updateCompactBanner, detachProject, reattachProject, removePanel,
  });
  wireMainPinsSheet();
}
