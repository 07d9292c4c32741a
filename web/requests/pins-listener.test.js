// The pins listener's drawing target and its restart after an error (the snapshots are fed by hand).
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';
import { unusableTexts } from '../test-support/stored-values.js';

const listeners = vi.hoisted(() => []);
const firestore = vi.hoisted(() => ({ mocks: null }));
vi.mock('firebase/firestore', async () => ({
  ...(firestore.mocks = (await import('./test-fixture.js')).firestoreMocks()).module,
  query: (reference) => reference,
  orderBy: () => ({}),
  onSnapshot: (reference, next, fail) => {
    const listener = { path: reference.path, next, fail, stopped: false };
    listeners.push(listener);
    return () => { listener.stopped = true; };
  },
}));
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));

let view;
let drawn;
let listenPins;

const snapshot = (...pins) => ({ docs: pins.map(([id, content]) => ({ id, data: () => ({ type: 'NOTE', content }) })) });
const logs = (id) => [...view.state.tabStates.get(id).conversationEl.querySelectorAll('.system-log')]
  .map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));

beforeEach(async () => {
  vi.useFakeTimers();
  listeners.length = 0;
  view = await loadRequests();
  ({ listenPins } = await import('./pins-listener.js'));
  drawn = [];
  view.hooks.installConversationHooks({
    renderPinsSheet: (pins, deleteAction, sheet) => drawn.push([pins.map((pin) => pin.content), sheet ? 'panel' : 'main']),
  });
  addProjects(view.state, [['A', 'Alpha', '/a'], ['B', 'Beta', '/b'], ['C', 'Gamma', '/c']]);
  for (const id of ['A', 'B', 'C']) view.state.ensureTabState(id);
  view.tabs.showProject('A');
  view.panels.detachProject('B');
});

afterEach(() => vi.useRealTimers());

describe('listenPins', () => {
  it('keeps every project\'s list and draws it in the main sheet, the panel, or nowhere', () => {
    const stops = ['A', 'B', 'C'].map((id) => listenPins(id));
    expect(listeners.map((listener) => listener.path)).toEqual(['projects/A/pins', 'projects/B/pins', 'projects/C/pins']);
    listeners.forEach((listener, index) => listener.next(snapshot([`p${index}`, `pin ${index}`])));
    expect(['A', 'B', 'C'].map((id) => view.state.tabStates.get(id).pins)).toEqual([
      [{ id: 'p0', type: 'NOTE', content: 'pin 0' }],
      [{ id: 'p1', type: 'NOTE', content: 'pin 1' }],
      [{ id: 'p2', type: 'NOTE', content: 'pin 2' }],
    ]);
    expect(drawn).toEqual([[['pin 0'], 'main'], [['pin 1'], 'panel']]);
    stops.forEach((stop) => stop());
  });

  it('after an error logs it, keeps the list, and listens again 3 s later; a stopped one does not', () => {
    const stop = listenPins('A');
    listeners[0].next(snapshot(['p', 'kept']));
    listeners[0].fail(new Error('unavailable'));
    expect(logs('A').at(-1)).toBe('Pin load failed: unavailable');
    expect(view.state.tabStates.get('A').pins.map((pin) => pin.content)).toEqual(['kept']);
    vi.advanceTimersByTime(2_999);
    expect(listeners).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(listeners).toHaveLength(2);
    listeners[1].fail(new Error('again'));
    stop();
    vi.advanceTimersByTime(10_000);
    expect(listeners).toHaveLength(2);
    expect(listeners[1].stopped).toBe(true);
  });
});

// A pin is read once, where the listener takes it; the run's system prompt and the sheet draw
// what was read.
describe('a pin whose stored members are not text', () => {
  const sheetMarkup = '<div id="main-pins-sheet"><span class="pins-count"></span><div class="pins-list"></div></div>';

  it.each(unusableTexts)('%s as every member: the prompt lists it as an empty note, the sheet draws it and deletes it', async (_, value) => {
    document.getElementById('main-column').insertAdjacentHTML('beforeend', sheetMarkup);
    const { renderPinsSheet } = await import('../conversation/pins-sheet.js');
    view.hooks.installConversationHooks({ renderPinsSheet });
    listenPins('A');
    listeners[0].next({ docs: [
      { id: 'odd', data: () => ({ id: value, type: value, content: value, description: value, tag: value }) },
      { id: 'kept', data: () => ({ type: 'NOTE', content: 'kept', description: 'why' }) },
    ] });

    const prompt = view.requests.systemPrompt.buildSystemPrompt('A', 'mobile');
    expect(prompt).toContain('Current pins for this project:\n- [NOTE] \n- [NOTE] kept — why\n');
    const rows = [...document.querySelectorAll('#main-pins-sheet .pin-item')];
    expect(rows.map((row) => row.textContent)).toEqual(['✕', 'keptwhy✕']);
    rows[0].querySelector('.pin-delete').click();
    await vi.waitFor(() => expect(firestore.mocks.writes).toContainEqual({ kind: 'delete', path: 'projects/A/pins/odd' }));
  });
});
