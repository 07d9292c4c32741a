// Test support: the dashboard parts that the conversation view works in, and a fresh copy of the
// view's modules (their per-project state is module state) for every test.
import { vi } from 'vitest';

export function mountDashboard() {
  document.body.innerHTML = `
    <div id="tab-bar"></div>
    <div id="panels-container"></div>
    <div id="main-column">
      <span id="main-header-label"></span>
      <div id="tab-content"></div>
      <div id="todo-panel"></div>
      <div id="activity-bar"></div>
      <textarea id="prompt-input"></textarea>
    </div>`;
}

export async function loadConversationView() {
  vi.resetModules();
  mountDashboard();
  const modules = {
    state: await import('./state.js'),
    hooks: await import('./hooks.js'),
    render: await import('./render.js'),
    markdown: await import('./markdown.js'),
    markup: await import('./markup.js'),
    history: await import('./history.js'),
    tools: await import('./tools.js'),
    todo: await import('./todo.js'),
    activity: await import('./activity.js'),
    tabs: await import('./tabs.js'),
    panels: await import('./panels.js'),
    i18n: await import('../i18n/index.js'),
    highlight: await import('./code-highlight.js'),
  };
  modules.todo.mountTodoPanel();
  modules.activity.mountActivityBar();
  const { detachProject, reattachProject, removePanel } = modules.panels;
  modules.hooks.installConversationHooks({ detachProject, reattachProject, removePanel });
  return modules;
}

// Runs animation-frame callbacks at once, so that deferred scrolling can be observed.
export function runFramesImmediately() {
  return vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    callback(0);
    return 0;
  });
}

export function addProjects(state, projects) {
  for (const [id, name, path] of projects) {
    state.projectRegistry.set(id, { name, path, sessionId: null });
  }
}

// Drawing in a simulated page is far slower than in the window, and its time says nothing about
// the window's: for tests of what is drawn, the clock by which drawing is timed against its budget
// stands still.
export function stopTheBudgetClock() {
  return vi.spyOn(performance, 'now').mockReturnValue(0);
}
