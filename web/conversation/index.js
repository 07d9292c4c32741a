// Load-time set-up of the conversation view: the highlighting and Markdown set-up come with the
// imports, before anything is drawn; the main column's todo panel and activity bar get their parts.
import './markdown.js';
import { mountTodoPanel } from './todo.js';
import { mountActivityBar } from './activity.js';

export function initConversationView() {
  mountTodoPanel();
  mountActivityBar();
}
