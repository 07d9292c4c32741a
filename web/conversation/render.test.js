import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadConversationView, addProjects, runFramesImmediately } from './test-fixture.js';
import { unusableTexts } from '../test-support/stored-values.js';

let view;

beforeEach(async () => {
  view = await loadConversationView();
  addProjects(view.state, [['a', 'Alpha', '/x'], ['b', 'Beta', '/y']]);
  view.tabs.renderTabs();
  view.tabs.showProject('a');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  view.i18n.setLanguage('en');
});

const conversation = (id) => document.getElementById(`conv-${id}`);

describe('target conversation', () => {
  it('a project without a conversation borrows the shown one; with none at all nothing is drawn', () => {
    view.render.appendSystemLog('hello', 'not-yet-known');
    expect(conversation('a').lastElementChild.textContent).toMatch(/\] hello$/);

    document.getElementById('tab-content').replaceChildren();
    view.render.appendSystemLog('lost', 'not-yet-known');
    expect(view.render.appendUserBubble('lost', 'not-yet-known')).toBeNull();
    expect(view.render.appendDivider()).toBeNull();
    expect(view.render.createAssistantContainer('not-yet-known').isConnected).toBe(false);
    expect(view.render.showThinkingIndicator().isConnected).toBe(false);
    expect(document.querySelectorAll('.conversation')).toHaveLength(0);
  });

  it('draws into a hidden project by its own id', () => {
    view.render.appendUserBubble('for b', 'b');
    expect(conversation('b').textContent).toBe('for b');
    expect(conversation('a').textContent).toBe('');
  });
});

describe('text from outside stays characters', () => {
  const markup = '<img src=x onerror="alert(1)"><b>bold</b>';

  it.each([
    ['user bubble', () => view.render.appendUserBubble(markup, 'a')],
    ['log line', () => view.render.appendSystemLog(markup, 'a')],
    ['todo', () => view.todo.renderTodoPanel([{ content: markup, status: 'pending' }])],
  ])('%s', (_, draw) => {
    draw();
    expect(document.querySelector('img, b')).toBeNull();
    expect(document.body.textContent).toContain(markup);
  });
});

describe('log lines', () => {
  // Just after midnight, where a 12/24-hour mix-up would show "24" or "12".
  it.each([
    ['en', '[00:05:09] started'],
    ['ko', '[0시 5분 9초] started'],
    ['ja', '[0:05:09] started'],
    ['zh', '[00:05:09] started'],
  ])('time format for %s', (language, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 4, 0, 5, 9));
    view.i18n.setLanguage(language);
    view.render.appendSystemLog('started', 'a');
    const line = conversation('a').lastElementChild;
    expect(line.className).toBe('system-log');
    expect(line.textContent).toBe(expected);
  });

  it('in the afternoon English uses a 24-hour clock', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 4, 14, 5, 9));
    view.render.appendSystemLog('x');
    expect(conversation('a').lastElementChild.textContent).toBe('[14:05:09] x');
  });
});

describe('auto-scroll', () => {
  function drawEverything() {
    view.render.appendUserBubble('q', 'a');
    view.render.appendSystemLog('log', 'a');
    view.render.appendDivider('a');
    view.render.showThinkingIndicator('a');
    const container = view.render.createAssistantContainer('a');
    view.markdown.appendMarkdownChunk(container, 'text', 'a');
    view.tools.renderToolBlock(container, { tool: 'Bash', command: 'ls' }, 'a');
    view.tools.renderToolBlock(container, { tool: 'AskUserQuestion', input: { questions: [] } }, 'a');
    container.querySelector('.tool-header').click();
  }

  it.each([
    [true, 900],
    [false, 0],
  ])('with autoScroll %s the conversation ends at scrollTop %i', (autoScroll, expected) => {
    runFramesImmediately();
    Object.defineProperty(conversation('a'), 'scrollHeight', { value: 900 });
    window.velmoSettings.autoScroll = autoScroll;
    drawEverything();
    expect(conversation('a').scrollTop).toBe(expected);
  });

  it('waits for the next frame, so it sees everything appended in the same turn', () => {
    const pending = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => pending.push(callback));
    let height = 100;
    Object.defineProperty(conversation('a'), 'scrollHeight', { get: () => height });
    view.render.appendUserBubble('q', 'a');
    height = 250;
    pending.forEach((callback) => callback(0));
    expect(conversation('a').scrollTop).toBe(250);
  });
});

describe('todo panel', () => {
  const panel = () => document.getElementById('todo-panel');
  const todos = [
    { content: 'write tests', status: 'completed', priority: 'high' },
    { content: 'fix bug', status: 'in_progress', priority: 'high' },
    { content: 'release' },
  ];

  it('shows progress, icons and one priority mark', () => {
    view.todo.renderTodoPanel(todos);
    expect(panel().classList.contains('visible')).toBe(true);
    expect(panel().querySelector('.todo-progress').textContent).toBe('1/3');
    const rows = [...panel().querySelectorAll('.todo-item')];
    expect(rows.map((row) => row.className)).toEqual(['todo-item completed', 'todo-item in_progress', 'todo-item pending']);
    expect(rows.map((row) => row.querySelector('.todo-icon').textContent)).toEqual(['✓', '●', '○']);
    expect(panel().querySelectorAll('.todo-priority')).toHaveLength(1);
    expect(rows[1].querySelector('.todo-priority')).not.toBeNull();
    expect(panel().querySelector('.todo-title').textContent).toBe('Tasks');
  });

  it.each(unusableTexts)('a task whose content and status are %s is drawn empty and pending', (_, value) => {
    view.todo.renderTodoPanel([{ content: value, status: value }, { content: 'ship', status: 'in_progress dialog-overlay open' }]);
    const rows = [...panel().querySelectorAll('.todo-item')];
    expect(rows.map((row) => row.className)).toEqual(['todo-item pending', 'todo-item pending']);
    expect(rows.map((row) => row.querySelector('.todo-content').textContent)).toEqual(['', 'ship']);
  });

  it('keeps the collapsed state across redraws; an empty list hides it and leaves its content', () => {
    view.todo.renderTodoPanel(todos);
    panel().querySelector('.todo-header').click();
    view.todo.renderTodoPanel(todos.slice(0, 2));
    expect(panel().classList.contains('collapsed')).toBe(true);
    expect(panel().querySelector('.todo-progress').textContent).toBe('1/2');
    view.todo.renderTodoPanel([]);
    expect(panel().classList.contains('visible')).toBe(false);
    expect(panel().querySelectorAll('.todo-item')).toHaveLength(2);
    view.todo.renderTodoPanel(todos);
    view.todo.hideTodoPanel();
    expect(panel().classList.contains('visible')).toBe(false);
  });
});

describe('activity line', () => {
  const mainBar = () => document.getElementById('activity-bar');
  const tab = (id) => document.querySelector(`.tab[data-id="${id}"]`);

  it('shows the shown project in the main bar and only stores and marks another', () => {
    view.activity.setActivity('Writing');
    expect(mainBar().classList.contains('visible')).toBe(true);
    expect(document.getElementById('activity-text').textContent).toBe('Writing');

    view.activity.setActivity('Read x', 'b');
    expect(document.getElementById('activity-text').textContent).toBe('Writing');
    expect(view.state.tabStates.get('b').activity).toBe('Read x');
    expect(tab('b').classList.contains('has-activity')).toBe(true);

    view.activity.clearActivity('b');
    expect(view.state.tabStates.get('b').activity).toBeNull();
    expect(mainBar().classList.contains('visible')).toBe(true);
    view.activity.clearActivity();
    expect(mainBar().classList.contains('visible')).toBe(false);
  });

  it('a detached project uses its panel bar', () => {
    view.panels.detachProject('b');
    const panel = view.state.panelElements.get('b');
    view.activity.setActivity('Thinking', 'b');
    expect([panel.activityBar.classList.contains('visible'), panel.activityText.textContent]).toEqual([true, 'Thinking']);
    expect(mainBar().classList.contains('visible')).toBe(false);
    view.activity.clearActivity('b');
    expect(panel.activityBar.classList.contains('visible')).toBe(false);
  });

  it('is restored when the project is shown again', () => {
    view.activity.setActivity('Bash ls', 'b');
    view.tabs.showProject('b');
    expect(document.getElementById('activity-text').textContent).toBe('Bash ls');
    expect(tab('b').classList.contains('has-activity')).toBe(false);
    view.tabs.showProject('a');
    expect(mainBar().classList.contains('visible')).toBe(false);
  });
});
