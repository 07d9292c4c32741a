// The todo panel of the main column: the shown project's task list from its run.
import { el } from '../foundation/dom.js';
import { storedWords } from '../foundation/stored-values.js';

const STATUS_ICONS = { in_progress: '●', completed: '✓' };

function todoPanel() {
  return document.getElementById('todo-panel');
}

// Fills the markup's empty panel once at load; the collapsed state lives on the panel itself so
// that redraws keep it.
export function mountTodoPanel() {
  const panel = todoPanel();
  if (!panel) return;
  const header = el('div', {
    className: 'todo-header',
    on: { click: () => panel.classList.toggle('collapsed') },
  }, [
    el('span', { className: 'todo-title', text: 'Tasks' }),
    el('span', { className: 'todo-progress' }),
    el('span', { className: 'todo-toggle', text: '▼' }),
  ]);
  panel.replaceChildren(header, el('div', { className: 'todo-list' }));
}

// Claude's task list is outside input: a status other than the known ones is drawn as pending
// (it also names the row's class), and content that is not text or a number is drawn empty.
const KNOWN_STATUSES = new Set(['pending', 'in_progress', 'completed']);

function todoRow(item) {
  const status = KNOWN_STATUSES.has(item?.status) ? item.status : 'pending';
  const urgent = item?.priority === 'high' && status !== 'completed';
  return el('div', { className: `todo-item ${status}` }, [
    el('span', { className: 'todo-icon', text: STATUS_ICONS[status] ?? '○' }),
    el('span', { className: 'todo-content', text: storedWords(item?.content) ?? '' }),
    urgent ? el('span', { className: 'todo-priority', text: '!' }) : null,
  ]);
}

export function renderTodoPanel(todos) {
  const panel = todoPanel();
  if (!panel) return;
  if (!Array.isArray(todos) || todos.length === 0) {
    panel.classList.remove('visible');
    return;
  }
  const completed = todos.filter((item) => item?.status === 'completed').length;
  panel.querySelector('.todo-progress').textContent = `${completed}/${todos.length}`;
  panel.querySelector('.todo-list').replaceChildren(...todos.map(todoRow));
  panel.classList.add('visible');
}

export function hideTodoPanel() {
  todoPanel()?.classList.remove('visible');
}
