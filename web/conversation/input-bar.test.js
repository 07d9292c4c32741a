// The input bars' controls in the page markup with a fake native host: dropped and picked files,
// Enter and Shift+Enter, the send button in stop mode, and the growing inputs. What a send writes
// and queues is proven against the emulators (tests/integration/input.test.js).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

vi.mock('firebase/firestore', async () => (await import('../requests/test-fixture.js')).firestoreMocks().module);
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));
vi.mock('./send.js', () => ({ sendFromMainInput: vi.fn(async () => {}), sendFromPanel: vi.fn(async () => {}) }));

let page;
let bridge;
let dialogAnswer;

async function loadInputBar() {
  vi.resetModules();
  loadPageMarkup();
  const elements = await import('../foundation/elements.js');
  elements.loadPageElements();
  page = {
    elements: elements.pageElements,
    state: await import('./state.js'),
    tabs: await import('./tabs.js'),
    panels: await import('./panels.js'),
    runs: await import('../requests/runs.js'),
    attachments: await import('./attachments.js'),
    send: await import('./send.js'),
  };
  (await import('./input-bar.js')).initInputBar();
  for (const [id, name] of [['A', 'Alpha'], ['B', 'Beta'], ['C', 'Gamma']]) {
    page.state.projectRegistry.set(id, { name, path: `/work/${id}`, sessionId: null });
  }
  page.tabs.renderTabs();
  page.tabs.showProject('A');
  page.panels.detachProject('B');
}

beforeEach(async () => {
  dialogAnswer = () => null;
  bridge = installFakeBridge({
    commands: {
      'plugin:dialog|open': () => dialogAnswer(),
      stop_claude: () => true,
    },
  });
  await loadInputBar();
  vi.mocked(page.send.sendFromMainInput).mockClear();
  vi.mocked(page.send.sendFromPanel).mockClear();
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const inputBar = () => page.elements.promptInput.closest('.input-bar');
const mainStaged = () => ({
  file: page.attachments.mainStagedAttachment(),
  shown: page.elements.stagedPreview.style.display !== 'none',
  name: page.elements.stagedName.textContent,
});
const panel = (id) => page.state.panelElements.get(id);
const panelStaged = (id) => ({
  file: panel(id).stagedFile,
  shown: panel(id).stagedPreview.classList.contains('visible'),
  name: panel(id).stagedName.textContent,
});
const nothingStaged = { file: null, shown: false, name: '' };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('files dropped on the window', () => {
  const a = 'C:\\work\\a.png';
  const staged = (path, name) => ({ file: { name, path }, shown: true, name });
  it.each([
    ['a payload with paths', { paths: [a], position: { x: 1, y: 2 } }, staged(a, 'a.png')],
    ['a bare list', ['/home/me/b.txt'], staged('/home/me/b.txt', 'b.txt')],
    ['three files: only the first', { paths: ['/x/1.txt', '/x/2.txt', '/x/3.txt'] }, staged('/x/1.txt', '1.txt')],
    ['an empty list', { paths: [] }, nothingStaged],
    ['an empty bare list', [], nothingStaged],
    ['paths that are not a list', { paths: '/x/1.txt' }, nothingStaged],
    ['no payload', null, nothingStaged],
  ])('%s', (_, payload, expected) => {
    inputBar().classList.add('drag-over');
    bridge.emitEvent('drag-drop', payload);
    expect(mainStaged()).toEqual(expected);
    expect(inputBar().classList.contains('drag-over')).toBe(false);
    // A file icon, never a preview, also for an image.
    expect(page.elements.stagedThumb.style.display).toBe('none');
  });

  it('replaces a staged file, also when dropped while a panel has the focus', () => {
    bridge.emitEvent('drag-drop', { paths: ['/x/first.txt'] });
    panel('B').input.focus();
    bridge.emitEvent('drag-drop', { paths: ['/x/second.txt'] });
    expect(mainStaged().name).toBe('second.txt');
    expect(panelStaged('B')).toEqual(nothingStaged);
  });

  it('marks the bar only while files are dragged over it', () => {
    const drag = (type, types, relatedTarget = null) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      Object.assign(event, { dataTransfer: { types }, relatedTarget });
      page.elements.promptInput.dispatchEvent(event);
      return event;
    };
    expect(drag('dragover', ['text/plain']).defaultPrevented).toBe(true);
    expect(inputBar().classList.contains('drag-over')).toBe(false);
    drag('dragover', ['Files']);
    expect(inputBar().classList.contains('drag-over')).toBe(true);
    drag('dragleave', ['Files'], page.elements.sendBtn);
    expect(inputBar().classList.contains('drag-over')).toBe(true);
    drag('dragleave', ['Files'], document.body);
    expect(inputBar().classList.contains('drag-over')).toBe(false);
  });
});

describe('attaching through the file dialog', () => {
  it.each([
    ['a path', () => '/home/me/plan.pdf', { name: 'plan.pdf', path: '/home/me/plan.pdf' }],
    ['an object with a path', () => ({ path: 'C:\\me\\pic.JPG' }), { name: 'pic.JPG', path: 'C:\\me\\pic.JPG' }],
    ['a cancelled dialog', () => null, null],
  ])('main bar, %s', async (_, answer, file) => {
    dialogAnswer = answer;
    page.elements.attachBtn.click();
    await flush();
    expect(bridge.argsOf('plugin:dialog|open')).toEqual([{ options: { multiple: false, directory: false } }]);
    expect(mainStaged()).toEqual(file ? { file, shown: true, name: file.name } : nothingStaged);
  });

  it('a failing dialog stages nothing and tells the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    dialogAnswer = () => { throw 'no portal'; };
    page.elements.attachBtn.click();
    panel('B').column.querySelector('.panel-attach-btn').click();
    await flush();
    expect(mainStaged()).toEqual(nothingStaged);
    expect(panelStaged('B')).toEqual(nothingStaged);
    expect(consoleError.mock.calls).toEqual([['File dialog error:', 'no portal'], ['Panel file dialog error:', 'no portal']]);
  });

  it('a panel keeps its own file, shown with the clip, and its clear button empties only it', async () => {
    bridge.emitEvent('drag-drop', { paths: ['/x/main.txt'] });
    dialogAnswer = () => '/x/panel.md';
    panel('B').column.querySelector('.panel-attach-btn').click();
    await flush();
    expect(panelStaged('B')).toEqual({ file: { name: 'panel.md', path: '/x/panel.md' }, shown: true, name: '📎 panel.md' });
    panel('B').column.querySelector('.panel-staged-clear').click();
    expect(panelStaged('B')).toEqual(nothingStaged);
    expect(mainStaged().name).toBe('main.txt');
    page.elements.stagedClear.click();
    expect(mainStaged()).toEqual(nothingStaged);
  });

  it('the main slot stays when another project is shown', () => {
    bridge.emitEvent('drag-drop', { paths: ['/x/keep.txt'] });
    page.tabs.showProject('C');
    expect(mainStaged().name).toBe('keep.txt');
  });
});

describe('keys and the send button', () => {
  const press = (input, init) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    input.dispatchEvent(event);
    return event;
  };

  it.each([
    ['main', () => page.elements.promptInput, () => page.send.sendFromMainInput, []],
    ['panel', () => panel('B').input, () => page.send.sendFromPanel, ['B']],
  ])('%s input: Enter sends without a line break, Shift+Enter breaks the line', (_, input, send, args) => {
    const shiftEnter = press(input(), { key: 'Enter', shiftKey: true });
    expect(shiftEnter.defaultPrevented).toBe(false);
    expect(send()).not.toHaveBeenCalled();
    const enter = press(input(), { key: 'Enter' });
    expect(enter.defaultPrevented).toBe(true);
    expect(send()).toHaveBeenCalledTimes(1);
    expect(send()).toHaveBeenCalledWith(...args);
  });

  it.each([
    ['main', () => page.elements.promptInput, () => page.send.sendFromMainInput],
    ['panel', () => panel('B').input, () => page.send.sendFromPanel],
  ])('%s input: Enter that confirms an input method\'s composition is left to the input method and sends nothing', (_, input, send) => {
    for (const composing of [{ isComposing: true }, { keyCode: 229 }]) {
      const enter = press(input(), { key: 'Enter', ...composing });
      expect(enter.defaultPrevented).toBe(false);
    }
    expect(send()).not.toHaveBeenCalled();
    press(input(), { key: 'Enter' });
    expect(send()).toHaveBeenCalledTimes(1);
  });

  it('Enter sends also while the project runs', () => {
    page.runs.runningProjects.set('A', true);
    press(page.elements.promptInput, { key: 'Enter' });
    expect(page.send.sendFromMainInput).toHaveBeenCalledTimes(1);
  });

  const dialogOpen = () => document.getElementById('dialog-overlay').classList.contains('open');
  const answerDialog = (yes) => document.querySelectorAll('#dialog-actions button')[yes ? 1 : 0].click();

  it.each([
    ['main', () => page.elements.sendBtn, 'A', () => page.send.sendFromMainInput],
    ['panel', () => panel('B').sendBtn, 'B', () => page.send.sendFromPanel],
  ])('%s button: sends while idle; while running it asks, and stops only on yes', async (_, button, id, send) => {
    button().click();
    expect(send()).toHaveBeenCalledTimes(1);
    expect(dialogOpen()).toBe(false);

    page.runs.runningProjects.set(id, true);
    button().click();
    expect(dialogOpen()).toBe(true);
    expect(document.getElementById('dialog-title').textContent).toBe('Stop');
    expect(document.getElementById('dialog-body').textContent).toBe('Are you sure you want to stop the current task?');
    answerDialog(false);
    await flush();
    expect(bridge.argsOf('stop_claude')).toEqual([]);

    button().click();
    answerDialog(true);
    await flush();
    expect(bridge.argsOf('stop_claude')).toEqual([{ projectId: id }]);
    expect(send()).toHaveBeenCalledTimes(1);
  });

  it('the main button stops only the shown project: another running project does not make it a stop button', () => {
    page.runs.runningProjects.set('C', true);
    page.elements.sendBtn.click();
    expect(page.send.sendFromMainInput).toHaveBeenCalledTimes(1);
    expect(dialogOpen()).toBe(false);
  });
});

describe('growing inputs', () => {
  const main = () => page.elements.promptInput;
  const side = () => panel('B').input;
  it.each([
    { bar: 'main', input: main, content: 10, height: '36px' },
    { bar: 'main', input: main, content: 80, height: '80px' },
    { bar: 'main', input: main, content: 500, height: '120px' },
    { bar: 'panel', input: side, content: 10, height: '30px' },
    { bar: 'panel', input: side, content: 50, height: '50px' },
    { bar: 'panel', input: side, content: 500, height: '80px' },
  ])('$bar input with $content px of content is $height high', ({ input, content, height }) => {
    Object.defineProperty(input(), 'scrollHeight', { configurable: true, get: () => content });
    input().dispatchEvent(new Event('input', { bubbles: true }));
    expect(input().style.height).toBe(height);
  });
});
