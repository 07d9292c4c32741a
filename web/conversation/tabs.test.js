import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadConversationView, addProjects, runFramesImmediately } from './test-fixture.js';

let view;

beforeEach(async () => {
  view = await loadConversationView();
});

afterEach(() => {
  vi.restoreAllMocks();
  view.i18n.setLanguage('en');
});

const byId = (id) => document.getElementById(id);
const tabOrder = () => [...document.querySelectorAll('#tab-bar .tab')].map((tab) => tab.dataset.id);
const tab = (id) => document.querySelector(`#tab-bar .tab[data-id="${id}"]`);
const input = () => byId('prompt-input');
const shownConversations = () => [...byId('tab-content').querySelectorAll('.conversation.active')].map((c) => c.id);

// What the projects listener does after each change.
function syncProjects(projects) {
  view.state.projectRegistry.clear();
  addProjects(view.state, projects);
  for (const [id] of projects) view.state.ensureTabState(id);
  for (const id of [...view.state.tabStates.keys()]) {
    if (!view.state.projectRegistry.has(id)) view.tabs.removeProjectUi(id);
  }
  view.tabs.renderTabs();
  const shown = view.state.activeProjectId;
  if (view.state.projectRegistry.size > 0 && (!shown || !view.state.projectRegistry.has(shown))) {
    view.tabs.showProject(projects[0][0]);
  }
}

const THREE = [['A', 'Alpha', '/x'], ['B', 'Beta', '/y'], ['C', 'Gamma', '/x/']];

describe('tab order', () => {
  it('groups docked tabs by folder and puts detached tabs first', () => {
    syncProjects(THREE);
    expect(tabOrder()).toEqual(['A', 'C', 'B']);
    view.panels.detachProject('B');
    expect(tabOrder()).toEqual(['B', 'A', 'C']);
    expect(tab('B').className).toBe('tab detached');
    expect(tab('A').className).toBe('tab active');
    expect(byId('main-header-label').textContent).toBe('Alpha');
  });

  it('labels a tab with its id when the name is empty', () => {
    syncProjects([['p9', '', '/z']]);
    expect(tab('p9').querySelector('.tab-label').textContent).toBe('p9');
    expect(byId('main-header-label').textContent).toBe('p9');
  });
});

describe('detaching and reattaching', () => {
  beforeEach(() => syncProjects([...THREE, ['D', 'Delta', '/w']]));

  it('allows at most two panels; then no docked tab offers detaching', () => {
    view.panels.detachProject('B');
    view.panels.detachProject('C');
    view.panels.detachProject('D');
    expect([...view.state.detachedProjects]).toEqual(['B', 'C']);
    expect(byId('panels-container').children).toHaveLength(2);
    expect(document.querySelectorAll('.tab:not(.detached) .tab-arrow')).toHaveLength(0);
    expect(document.querySelectorAll('.tab.detached .tab-arrow')).toHaveLength(2);
    expect(byId('conv-D').parentElement.id).toBe('tab-content');
  });

  it('moves the conversation into the panel, the first panel leftmost', () => {
    view.render.appendUserBubble('hello B', 'B');
    view.panels.detachProject('B');
    view.panels.detachProject('D');
    const [first, second] = byId('panels-container').children;
    expect([first.dataset.projectId, second.dataset.projectId]).toEqual(['B', 'D']);
    expect(first.querySelector('.conversation.active').textContent).toBe('hello B');
    expect(view.render.getConversationElement('B')).toBe(byId('conv-B'));
  });

  it('detaching the shown project shows the first docked one; reattaching brings back its draft', () => {
    input().value = 'half-typed for A';
    view.panels.detachProject('A');
    expect(view.state.activeProjectId).toBe('B');
    expect(window.velmoActiveProjectId).toBe('B');
    expect(shownConversations()).toEqual(['conv-B']);
    expect(input().value).toBe('');

    view.panels.reattachProject('A');
    expect(view.state.activeProjectId).toBe('A');
    expect(input().value).toBe('half-typed for A');
    expect(byId('panels-container').children).toHaveLength(0);
    expect(view.state.panelElements.has('A')).toBe(false);
    expect(byId('tab-content').lastElementChild.id).toBe('conv-A');
  });

  it('a click on a detached tab does nothing; its arrow reattaches', () => {
    view.panels.detachProject('B');
    tab('B').click();
    expect(view.state.activeProjectId).toBe('A');
    tab('B').querySelector('.tab-arrow').click();
    expect(view.state.activeProjectId).toBe('B');
    expect(view.state.detachedProjects.size).toBe(0);
  });

  it('the detach arrow acts only as the button', () => {
    tab('C').querySelector('.tab-arrow').click();
    expect(view.state.detachedProjects.has('C')).toBe(true);
    expect(view.state.activeProjectId).toBe('A');
  });

  it('a panel brings up the activity, stop mode and pins of its project', () => {
    const pinsDrawn = vi.fn();
    view.hooks.installConversationHooks({ isProjectRunning: (id) => id === 'B', renderPinsSheet: pinsDrawn });
    view.activity.setActivity('Writing', 'B');
    view.state.tabStates.get('B').pins = [{ id: 'pin1', type: 'NOTE', content: 'x' }];
    view.panels.detachProject('B');
    const panel = view.state.panelElements.get('B');
    expect(panel.activityText.textContent).toBe('Writing');
    expect(panel.activityBar.classList.contains('visible')).toBe(true);
    expect([panel.sendBtn.textContent, panel.sendBtn.classList.contains('stop-mode')]).toEqual(['Stop', true]);
    expect(pinsDrawn).toHaveBeenCalledWith(view.state.tabStates.get('B').pins, expect.any(Function), panel.pinsSheet);
    expect(panel.stagedFile).toBeNull();
  });

  it.each([
    ['send', () => {}, 'input_send'],
    ['stop', (running) => running.add('B'), 'input_stop'],
  ])('redraws a panel built in another language in the new one, its button in %s mode', (_mode, setUp, buttonKey) => {
    const running = new Set();
    setUp(running);
    view.hooks.installConversationHooks({ isProjectRunning: (id) => running.has(id) });
    view.i18n.setLanguage('ko');
    view.panels.detachProject('B');
    view.i18n.setLanguage('ja');
    view.tabs.renderTabs();
    const panel = view.state.panelElements.get('B');
    const ja = view.i18n.translationTables.ja;
    const sheet = panel.pinsSheet;
    expect({
      button: panel.sendBtn.textContent,
      placeholder: panel.input.placeholder,
      attach: panel.column.querySelector('.panel-attach-btn').title,
      pins: sheet.querySelector('.pins-title').textContent,
      banner: panel.column.querySelector('.compact-banner-text').textContent,
    }).toEqual({
      button: ja[buttonKey],
      placeholder: ja.input_placeholder,
      attach: ja.input_attach_image,
      pins: ja.pins_title,
      banner: ja.compact_banner_text,
    });
    expect(tab('B').querySelector('.tab-arrow').title).toBe(ja.panel_reattach);
  });
});

describe('the main column', () => {
  beforeEach(() => syncProjects(THREE));

  it('saves and restores the input draft per project', () => {
    input().value = 'for A';
    tab('B').click();
    expect(input().value).toBe('');
    input().value = 'for B';
    tab('A').click();
    expect(input().value).toBe('for A');
    tab('B').click();
    expect(input().value).toBe('for B');
    expect(shownConversations()).toEqual(['conv-B']);
    expect(document.querySelectorAll('#tab-bar .tab.active')).toHaveLength(1);
  });

  it('showing a project asks the other views for its pins, banner and send mode', () => {
    const calls = [];
    view.hooks.installConversationHooks({
      isProjectRunning: (id) => id === 'C',
      setSendButtonMode: (mode, id) => calls.push(['mode', mode, id]),
      updateCompactBanner: (id) => calls.push(['banner', id]),
      hidePinsSheet: () => calls.push(['hide pins']),
      renderPinsSheet: (pins, remove) => { calls.push(['pins', pins.length]); remove('pin7'); },
      deletePin: (id, pinId) => calls.push(['delete', id, pinId]),
    });
    view.state.tabStates.get('C').pins = [{ id: 'pin7' }];
    view.tabs.showProject('B');
    view.tabs.showProject('C');
    expect(calls).toEqual([
      ['hide pins'], ['banner', 'B'], ['mode', 'send', 'B'],
      ['pins', 1], ['delete', 'C', 'pin7'], ['banner', 'C'], ['mode', 'stop', 'C'],
    ]);
  });

  it('redraws the todo panel from the shown project', () => {
    view.state.tabStates.get('B').todos = [{ content: 't', status: 'pending' }];
    view.tabs.showProject('B');
    expect(byId('todo-panel').classList.contains('visible')).toBe(true);
    view.tabs.showProject('A');
    expect(byId('todo-panel').classList.contains('visible')).toBe(false);
  });

  it('showing a project scrolls to its end even with auto-scroll off', () => {
    runFramesImmediately();
    window.velmoSettings.autoScroll = false;
    Object.defineProperty(byId('conv-C'), 'scrollHeight', { value: 480 });
    view.tabs.showProject('C');
    expect(byId('conv-C').scrollTop).toBe(480);
    expect(document.activeElement).toBe(input());
  });

  it('refuses unknown and detached projects', () => {
    view.panels.detachProject('C');
    view.tabs.showProject('C');
    view.tabs.showProject('nope');
    expect(view.state.activeProjectId).toBe('A');
    expect(view.state.tabStates.has('nope')).toBe(false);
  });
});

describe('removing projects', () => {
  beforeEach(() => syncProjects(THREE));

  it('a removed detached project loses its panel and tab', () => {
    view.panels.detachProject('B');
    syncProjects([THREE[0], THREE[2]]);
    expect(byId('panels-container').children).toHaveLength(0);
    expect(view.state.detachedProjects.size).toBe(0);
    expect(view.state.tabStates.has('B')).toBe(false);
    expect(byId('conv-B')).toBeNull();
    expect(tabOrder()).toEqual(['A', 'C']);
  });

  it('removing the shown project while only detached ones remain clears the main column', () => {
    view.panels.detachProject('B');
    view.panels.detachProject('C');
    input().value = 'unsent';
    view.activity.setActivity('Writing');
    view.todo.renderTodoPanel([{ content: 'x' }]);
    const hidePins = vi.fn();
    view.hooks.installConversationHooks({ hidePinsSheet: hidePins });
    view.tabs.removeProjectUi('A');
    expect(view.state.activeProjectId).toBeNull();
    expect(window.velmoActiveProjectId).toBeNull();
    expect(input().value).toBe('');
    expect(byId('main-header-label').textContent).toBe('');
    expect(byId('activity-bar').classList.contains('visible')).toBe(false);
    expect(byId('todo-panel').classList.contains('visible')).toBe(false);
    expect(hidePins).toHaveBeenCalled();
  });

  it('removing the last project shows the placeholder', () => {
    syncProjects([]);
    expect(byId('tab-bar').textContent).toBe('No projects — add one in Settings');
    expect(byId('tab-bar').firstElementChild.className).toBe('tab-empty');
    view.i18n.setLanguage('ja');
    expect(byId('tab-bar').textContent).toBe('プロジェクトがありません — 設定で追加してください');
    view.i18n.setLanguage('en');
    expect(byId('main-header-label').textContent).toBe('');
    expect(view.state.tabStates.size).toBe(0);
    expect(byId('tab-content').children).toHaveLength(0);
  });

  it('output of a project removed during its run never lands in another conversation', () => {
    const runContainer = view.render.createAssistantContainer('B');
    view.markdown.appendMarkdownChunk(runContainer, 'working', 'B');
    syncProjects([THREE[0], THREE[2]]);
    const shownBefore = byId('conv-A').innerHTML;

    view.render.appendUserBubble('late prompt', 'B');
    view.render.appendSystemLog('late log', 'B');
    view.render.appendDivider('B');
    view.render.showThinkingIndicator('B');
    view.markdown.appendMarkdownChunk(runContainer, ' more', 'B');
    view.tools.renderToolBlock(runContainer, { tool: 'Bash', command: 'ls' }, 'B');
    view.markdown.appendMarkdownChunk(view.render.createAssistantContainer('B'), 'next answer', 'B');
    view.activity.setActivity('Writing', 'B');

    expect(byId('conv-A').innerHTML).toBe(shownBefore);
    expect(byId('conv-C').innerHTML).toBe('');
    expect(byId('activity-bar').classList.contains('visible')).toBe(false);
  });

  it('a project that comes back gets a fresh conversation that receives its output again', () => {
    syncProjects([THREE[0]]);
    syncProjects(THREE);
    view.render.appendSystemLog('back again', 'B');
    expect(byId('conv-B').textContent).toMatch(/back again$/);
    expect(byId('conv-A').textContent).toBe('');
  });
});

describe('view state', () => {
  it('the window mirrors are the module maps themselves', () => {
    syncProjects(THREE);
    expect(window.velmoTabState).toBe(view.state.tabStates);
    expect(window.velmoDetachedTabs).toBe(view.state.detachedProjects);
    expect(window.velmoPanelElements).toBe(view.state.panelElements);
    view.panels.detachProject('B');
    expect(window.velmoDetachedTabs.has('B')).toBe(true);
    expect(window.velmoPanelElements.get('B').column.dataset.projectId).toBe('B');
  });

  it('a new tab state starts with its conversation docked and hidden', () => {
    const state = view.state.ensureTabState('N');
    expect(state.conversationEl.parentElement.id).toBe('tab-content');
    expect(state.conversationEl.className).toBe('conversation');
    expect(state).toMatchObject({ assistantContainer: null, inputDraft: '', activity: null, charCount: 0, compactDismissed: false });
    expect(view.state.ensureTabState('N')).toBe(state);
  });
});

describe('the tab bar on its own', () => {
  it('asks the side panels through the view hooks: its arrows detach and reattach, a removed detached project loses its panel', async () => {
    vi.resetModules();
    const { mountDashboard } = await import('./test-fixture.js');
    mountDashboard();
    const state = await import('./state.js');
    const tabs = await import('./tabs.js');
    const asked = [];
    const ask = (name) => (projectId) => asked.push([name, projectId]);
    (await import('./hooks.js')).installConversationHooks({
      detachProject: ask('detach'), reattachProject: ask('reattach'), removePanel: ask('remove panel'),
    });
    addProjects(state, [['A', 'Alpha', '/a'], ['B', 'Beta', '/b']]);
    state.detachedProjects.add('B');
    tabs.renderTabs();
    tab('A').querySelector('.tab-arrow').click();
    tab('B').querySelector('.tab-arrow').click();
    tabs.removeProjectUi('B');
    expect(asked).toEqual([['detach', 'A'], ['reattach', 'B'], ['remove panel', 'B']]);
  });
});
