// The send buttons in stop mode, the Escape key and the completion notification.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';
import { installFakeBridge } from '../test-support/fake-bridge.js';

vi.mock('firebase/firestore', async () => (await import('./test-fixture.js')).firestoreMocks().module);
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let view;
let bridge;

function addPageControls() {
  document.body.insertAdjacentHTML('beforeend', `
    <button id="send-btn" data-i18n="input_send">Send</button>
    <div id="dialog-overlay"><div id="dialog-title"></div><div id="dialog-body"></div><div id="dialog-actions"></div></div>`);
}

beforeEach(async () => {
  view = await loadRequests();
  addPageControls();
  addProjects(view.state, [['A', 'Alpha', '/a'], ['B', 'Beta', '/b'], ['C', 'Gamma', '/c']]);
  view.tabs.renderTabs();
  view.tabs.showProject('A');
  view.panels.detachProject('B');
  bridge = installFakeBridge({ commands: { stop_claude: () => true } });
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const mainButton = () => document.getElementById('send-btn');
const panelButton = (id) => view.state.panelElements.get(id).sendBtn;
const buttonState = (button) => [button.textContent, button.classList.contains('stop-mode'), button.disabled];
const dialogOpen = () => document.getElementById('dialog-overlay').classList.contains('open');
const dialogText = () => document.getElementById('dialog-body').textContent;
const dialogButton = (index) => document.querySelectorAll('#dialog-actions button')[index];

describe('setSendButtonMode', () => {
  // Both buttons start disabled (as during a send): the switched one is enabled, the other untouched.
  const untouched = ['Send', false, true];
  const stopping = ['Stop', true, false];
  const cases = [
    { name: 'a detached project switches its panel\'s button', projectId: 'B', main: untouched, panel: stopping },
    { name: 'the shown project switches the main button', projectId: 'A', main: stopping, panel: untouched },
    { name: 'no project means the main button', projectId: undefined, main: stopping, panel: untouched },
    { name: 'a project neither shown nor detached changes nothing', projectId: 'C', main: untouched, panel: untouched },
  ];
  for (const { name, projectId, main, panel } of cases) {
    it(name, () => {
      mainButton().disabled = true;
      panelButton('B').disabled = true;
      view.requests.sendButton.setSendButtonMode('stop', projectId);
      expect(buttonState(mainButton())).toEqual(main);
      expect(buttonState(panelButton('B'))).toEqual(panel);
    });
  }

  it('goes back to send mode', () => {
    view.requests.sendButton.setSendButtonMode('stop', 'A');
    view.requests.sendButton.setSendButtonMode('send', 'A');
    expect(buttonState(mainButton())).toEqual(['Send', false, false]);
  });

  it('keeps its mode through a language change, in the new language', () => {
    view.requests.sendButton.setSendButtonMode('stop', 'A');
    view.i18n.setLanguage('ko');
    expect(buttonState(mainButton())).toEqual(['중지', true, false]);
    view.requests.sendButton.setSendButtonMode('send', 'A');
    view.i18n.setLanguage('en');
    expect(buttonState(mainButton())).toEqual(['Send', false, false]);
  });
});

describe('the Escape key', () => {
  const press = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  const running = (...ids) => ids.forEach((id) => view.requests.runs.runningProjects.set(id, true));

  beforeEach(() => {
    document.addEventListener('keydown', view.requests.stop.handleEscapeKey);
  });
  afterEach(() => {
    document.removeEventListener('keydown', view.requests.stop.handleEscapeKey);
  });

  it('asks to stop the run of the panel whose input has the focus, and stops it on yes', async () => {
    running('A', 'B');
    view.state.panelElements.get('B').input.focus();
    press();
    expect(dialogOpen()).toBe(true);
    expect(dialogText()).toBe('Are you sure you want to stop the current task?');
    expect(document.getElementById('dialog-title').textContent).toBe('Stop');
    dialogButton(1).click();
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: 'B' }]));
  });

  it('falls back to the shown project when the focused panel\'s project is idle', async () => {
    running('A');
    view.state.panelElements.get('B').input.focus();
    press();
    dialogButton(1).click();
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: 'A' }]));
  });

  it('stops nothing on no, and asks nothing while nothing runs', async () => {
    running('A');
    press();
    dialogButton(0).click();
    await new Promise((resolve) => setTimeout(resolve, 20));
    view.requests.runs.runningProjects.clear();
    press();
    expect(dialogOpen()).toBe(false);
    expect(bridge.argsOf('stop_claude')).toEqual([]);
  });
});

describe('stopRun', () => {
  // A run whose program was asked to start, and the call's end, which the test decides.
  function runningProgram() {
    let settle;
    const program = new Promise((resolve) => { settle = resolve; });
    program.then((outcome) => { program.outcome = outcome; });
    return { run: { program, stopped: false, stopCalls: [] }, settle: () => settle({ value: '' }) };
  }

  function startedRun(projectId, run) {
    view.requests.runs.runningProjects.set(projectId, true);
    view.requests.runs.activeRuns.set(projectId, run);
  }

  function answering(stopClaude) {
    bridge.uninstall();
    bridge = installFakeBridge({ commands: { stop_claude: stopClaude } });
  }

  it('does nothing for an idle project; marks the run only when the host ends its process', async () => {
    await view.requests.stop.stopRun('A');
    expect(bridge.argsOf('stop_claude')).toEqual([]);

    const ended = runningProgram();
    startedRun('A', ended.run);
    answering(() => true);
    view.requests.stop.stopRun('A');
    expect(document.getElementById('activity-text').textContent).toBe('Stopping...');
    expect(await view.requests.stop.wasStopped(ended.run)).toBe(true);
    expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: 'A' }]);
  });

  it('asks again while the host has no process for the run yet, until one is there or the run ends by itself', async () => {
    let registered = false;
    answering(() => registered);
    const late = runningProgram();
    startedRun('A', late.run);
    view.requests.stop.stopRun('A');
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude').length).toBeGreaterThan(2));
    registered = true;
    expect(await view.requests.stop.wasStopped(late.run)).toBe(true);
    const asked = bridge.argsOf('stop_claude').length;
    // Stopped once: asking again would reach nothing.
    await view.requests.stop.stopRun('A');
    expect(bridge.argsOf('stop_claude')).toHaveLength(asked);

    registered = false;
    const finished = runningProgram();
    startedRun('B', finished.run);
    view.requests.stop.stopRun('B');
    await vi.waitFor(() => expect(bridge.argsOf('stop_claude').length).toBeGreaterThan(asked + 1));
    finished.settle();
    expect(await view.requests.stop.wasStopped(finished.run)).toBe(false);
  });

  it('keeps a stop that comes before the program was asked to start, without a call', async () => {
    answering(() => true);
    const run = { program: null, stopped: false, stopCalls: [] };
    startedRun('A', run);
    await view.requests.stop.stopRun('A');
    expect(await view.requests.stop.wasStopped(run)).toBe(true);
    expect(bridge.argsOf('stop_claude')).toEqual([]);
  });

  it('ignores a failing stop command, and does not ask again', async () => {
    answering(() => { throw 'no such process'; });
    const { run } = runningProgram();
    startedRun('A', run);
    await view.requests.stop.stopRun('A');
    expect(await view.requests.stop.wasStopped(run)).toBe(false);
    expect(bridge.argsOf('stop_claude')).toHaveLength(1);
  });
});

describe('notifyTaskCompleted', () => {
  let shown;
  let asked;

  function fakeNotifications(permission) {
    shown = [];
    asked = 0;
    class FakeNotification {
      static permission = permission;
      static requestPermission() {
        asked += 1;
        return Promise.resolve('granted');
      }
      constructor(title, options) {
        shown.push([title, options.body]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
  }
  const hidden = (isHidden) => vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(isHidden ? 'hidden' : 'visible');

  afterEach(() => {
    vi.unstubAllGlobals();
    view.requests.settings.currentSettings.notification.workComplete = true;
  });

  const cases = [
    { name: 'granted and hidden: one notification', permission: 'granted', hidden: true, shown: [['velmo', 'Task completed: Alpha']], asked: 0 },
    { name: 'not yet asked: asks, shows nothing this time', permission: 'default', hidden: true, shown: [], asked: 1 },
    { name: 'denied: nothing', permission: 'denied', hidden: true, shown: [], asked: 0 },
    { name: 'the window is visible: nothing', permission: 'granted', hidden: false, shown: [], asked: 0 },
    { name: 'the setting is off: nothing', permission: 'granted', hidden: true, settingOff: true, shown: [], asked: 0 },
  ];
  for (const row of cases) {
    it(row.name, () => {
      fakeNotifications(row.permission);
      hidden(row.hidden);
      if (row.settingOff) view.requests.settings.currentSettings.notification.workComplete = false;
      view.requests.notify.notifyTaskCompleted('Alpha');
      expect(shown).toEqual(row.shown);
      expect(asked).toBe(row.asked);
    });
  }
});
