// The context counter's banner and the three remedies (compact, reset, clear), in the page's real
// markup; Firestore is faked and the request queue only records what it is given.
import { describe, it, expect, beforeEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';
import { loadPageMarkup } from '../test-support/page-markup.js';

const fake = vi.hoisted(() => ({ firestore: null, queued: [], failWrite: null, failDelete: null, messages: [] }));
vi.mock('firebase/firestore', async () => {
  const { firestoreMocks } = await import('./test-fixture.js');
  fake.firestore = firestoreMocks();
  const { module, writes } = fake.firestore;
  let nextId = 0;
  return {
    ...module,
    doc: (...parts) => (parts.length === 1 ? { path: `${parts[0].path}/own-${++nextId}`, id: `own-${nextId}` } : module.doc(...parts)),
    setDoc: async (reference, fields) => {
      if (fake.failWrite) throw new Error(fake.failWrite);
      writes.push({ kind: 'set', path: reference.path, fields });
    },
    getDocs: async () => ({ docs: fake.messages.map((id) => ({ ref: { path: `projects/P/messages/${id}` } })) }),
    deleteDoc: async (reference) => {
      if (fake.failDelete) throw new Error(fake.failDelete);
      writes.push({ kind: 'delete', path: reference.path });
    },
  };
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));
vi.mock('./queue.js', () => ({
  enqueueRequest: (...args) => fake.queued.push(args), clearRequestQueues: () => {}, requestQueues: new Map(),
}));

let view;
let context;

beforeEach(async () => {
  view = await loadRequests();
  loadPageMarkup();
  (await import('../conversation/index.js')).initConversationView();
  (await import('./index.js')).initRequests();
  context = await import('./context.js');
  view.charCount = await import('./char-count.js');
  addProjects(view.state, [['P', 'Alpha', '/p'], ['Q', 'Beta', '/q']]);
  view.state.projectRegistry.get('P').sessionId = 'sess-1';
  view.tabs.renderTabs();
  view.tabs.showProject('P');
  view.state.ensureTabState('Q');
  Object.assign(fake, { queued: [], failWrite: null, failDelete: null, messages: [] });
  fake.firestore.writes.length = 0;
});

const byId = (id) => document.getElementById(id);
const mainBannerShown = () => byId('compact-banner').style.display === 'flex';
const logs = (id = 'P') => [...view.state.tabStates.get(id).conversationEl.querySelectorAll('.system-log')]
  .map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));
const writes = () => fake.firestore.writes.map(({ kind, path, fields }) => [kind, path, fields]);
const dialogOpen = () => byId('dialog-overlay').classList.contains('open');
const answerDialog = (yes) => document.querySelectorAll('#dialog-actions button')[yes ? 1 : 0].click();
const setRunning = (running) => {
  if (running) view.requests.runs.runningProjects.set('P', true);
  else view.requests.runs.runningProjects.delete('P');
};

describe('the compact banner', () => {
  it('shows from 40,000 characters, stays closed once dismissed until a reset, and follows the shown project', () => {
    view.charCount.setCharCount('P', 39_999);
    expect(mainBannerShown()).toBe(false);
    view.charCount.addToCharCount('P', 1);
    expect(mainBannerShown()).toBe(true);
    expect(byId('compact-banner-text').textContent).toBe('The conversation is getting long. Context compaction is recommended.');
    byId('compact-banner-dismiss').click();
    view.charCount.addToCharCount('P', 5_000);
    expect(mainBannerShown()).toBe(false);
    view.charCount.resetCharCount('P');
    view.charCount.addToCharCount('P', 40_000);
    expect(mainBannerShown()).toBe(true);
    view.charCount.setCharCount('Q', 50_000);
    view.tabs.showProject('Q');
    view.charCount.setCharCount('P', 0);
    expect(mainBannerShown()).toBe(true);
  });

  it('a detached project\'s banner follows its own counter in its panel', () => {
    view.panels.detachProject('Q');
    const panel = view.state.panelElements.get('Q');
    view.charCount.setCharCount('Q', 40_000);
    expect(panel.compactBanner.style.display).toBe('flex');
    panel.compactBanner.querySelector('.compact-banner-dismiss').click();
    expect(panel.compactBanner.style.display).toBe('none');
  });
});

describe('compaction', () => {
  it('the banner action sends at once: own message, log line, counter 0, queued as a desktop prompt', async () => {
    view.charCount.setCharCount('P', 45_000);
    byId('compact-banner-action').click();
    await vi.waitFor(() => expect(fake.queued).toHaveLength(1));
    expect(dialogOpen()).toBe(false);
    expect(fake.queued[0]).toEqual(['P', { text: '/compact', source: 'desktop' }]);
    const [set] = writes().filter(([kind]) => kind === 'set');
    expect(set[2]).toEqual({ role: 'user', type: 'text', text: '/compact', time: 'SERVER_TIME' });
    expect((await import('./own-writes.js')).isOwnWrite('P', set[1].split('/').at(-1))).toBe(true);
    expect(logs().at(-1)).toBe('Compact command sent');
    expect([view.state.tabStates.get('P').charCount, mainBannerShown()]).toEqual([0, false]);
    expect(writes()).toContainEqual(['update', 'projects/P', { charCount: 0 }]);
  });

  it('the header button asks first; no sends nothing', async () => {
    byId('main-compact-btn').click();
    expect(dialogOpen()).toBe(true);
    expect(byId('dialog-body').textContent).toContain('Summarize and compress the current context?');
    answerDialog(false);
    await Promise.resolve();
    byId('main-compact-btn').click();
    answerDialog(true);
    await vi.waitFor(() => expect(fake.queued).toHaveLength(1));
  });

  it('a refused write logs the error and queues nothing; the counter and its banner stay as they were', async () => {
    view.charCount.setCharCount('P', 45_000);
    fake.failWrite = 'Missing or insufficient permissions.';
    await context.sendCompact('P');
    expect(logs().at(-1)).toBe('Error: Missing or insufficient permissions.');
    expect(fake.queued).toEqual([]);
    expect([view.state.tabStates.get('P').charCount, mainBannerShown()]).toEqual([45_000, true]);
    expect(writes()).not.toContainEqual(['update', 'projects/P', { charCount: 0 }]);
  });

  it('a project without a folder logs "No project path found"', async () => {
    view.state.projectRegistry.get('P').path = '';
    await context.sendCompact('P');
    expect(logs().at(-1)).toBe('No project path found');
    expect(writes()).toEqual([]);
  });
});

describe('reset and clear', () => {
  beforeEach(() => {
    fake.messages = ['m1', 'm2'];
    view.render.appendUserBubble('old question', 'P');
    view.charCount.setCharCount('P', 41_000);
    fake.firestore.writes.length = 0;
  });

  const conversationText = () => view.state.tabStates.get('P').conversationEl.textContent;

  it('reset forgets the session, deletes the messages and leaves only its line', async () => {
    const acted = context.resetSession('P');
    answerDialog(true);
    expect(await acted).toBe(true);
    expect(view.state.projectRegistry.get('P').sessionId).toBeNull();
    expect(writes().slice(0, 3)).toEqual([
      ['update', 'projects/P', { sessionId: null }],
      ['delete', 'projects/P/messages/m1', undefined],
      ['delete', 'projects/P/messages/m2', undefined],
    ]);
    expect(logs()).toEqual(['Session reset — Claude will start fresh']);
    expect(conversationText()).not.toContain('old question');
    expect([view.state.tabStates.get('P').charCount, mainBannerShown()]).toEqual([0, false]);
  });

  it('clear keeps the session', async () => {
    const acted = context.clearConversation('P');
    expect(byId('dialog-body').textContent).toBe('Delete conversation? It will be removed from all devices.');
    answerDialog(true);
    expect(await acted).toBe(true);
    expect(view.state.projectRegistry.get('P').sessionId).toBe('sess-1');
    expect(writes().filter(([kind]) => kind === 'delete')).toHaveLength(2);
    expect(logs()).toEqual(['Conversation cleared']);
  });

  it('a failed deletion logs the error and leaves the conversation drawn', async () => {
    fake.failDelete = 'unavailable';
    const acted = context.clearConversation('P');
    answerDialog(true);
    expect(await acted).toBe(true);
    expect(logs().at(-1)).toBe('Error: unavailable');
    expect(conversationText()).toContain('old question');
  });

  const refusals = [
    ['running before asking', (run) => { setRunning(true); return run(); }],
    ['a run started while the dialog was open', (run) => { const acted = run(); setRunning(true); answerDialog(true); return acted; }],
    ['cancelled', (run) => { const acted = run(); answerDialog(false); return acted; }],
  ];
  for (const [name, attempt] of refusals) {
    for (const operation of ['resetSession', 'clearConversation']) {
      it(`${operation}: ${name} does nothing and resolves false`, async () => {
        expect(await attempt(() => context[operation]('P'))).toBe(false);
        expect(writes()).toEqual([]);
        expect(view.state.projectRegistry.get('P').sessionId).toBe('sess-1');
        expect(conversationText()).toContain('old question');
        setRunning(false);
      });
    }
  }

  it('running: the compact button and banner action do nothing at all', async () => {
    setRunning(true);
    byId('main-compact-btn').click();
    byId('compact-banner-action').click();
    await Promise.resolve();
    expect([dialogOpen(), writes(), fake.queued]).toEqual([false, [], []]);
    setRunning(false);
  });

  it('the header buttons act for the shown project and do nothing with none shown', async () => {
    byId('main-clear-btn').click();
    expect(dialogOpen()).toBe(true);
    answerDialog(false);
    view.tabs.clearMainColumn();
    byId('main-reset-btn').click();
    byId('main-clear-btn').click();
    expect(dialogOpen()).toBe(false);
  });
});
