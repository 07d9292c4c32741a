import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadAccountModules } from './test-support.js';

const { writes, listeners } = vi.hoisted(() => ({ writes: [], listeners: [] }));
vi.mock('firebase/firestore', async (original) => ({
  ...(await original()),
  doc: (_, ...path) => ({ path: path.join('/') }),
  serverTimestamp: () => 'SERVER_TIME',
  updateDoc: vi.fn(async (ref, fields) => { writes.push({ path: ref.path, fields }); }),
}));
vi.mock('../requests/listener.js', () => ({
  listenToProject: (projectId) => {
    const listener = { projectId, stopped: false };
    listeners.push(listener);
    return () => { listener.stopped = true; };
  },
  listenPins: () => () => {},
}));

let page;
let probe;
const badge = () => [document.getElementById('firebase-dot').className, document.getElementById('firebase-text').textContent];

// The probe's answers, one per beat: 'online', 'offline' (a network failure) or 'silent' (no answer).
function answerProbes(...answers) {
  probe = vi.fn((url, options) => {
    const answer = answers.shift() ?? 'online';
    if (answer === 'online') return Promise.resolve({ type: 'opaque' });
    if (answer === 'offline') return Promise.reject(new TypeError('Load failed'));
    return new Promise((_, reject) => options.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
  });
  vi.stubGlobal('fetch', probe);
}

const beat = () => vi.advanceTimersByTimeAsync(10_000);

beforeEach(async () => {
  writes.length = 0;
  listeners.length = 0;
  localStorage.setItem('velmo_desktop_id', 'desk-1');
  page = await loadAccountModules({
    heartbeat: './heartbeat.js',
    desktop: './desktop.js',
    projects: './projects-listener.js',
    state: '../conversation/state.js',
  });
  page.desktop.loadStoredDesktopId();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.useFakeTimers();
});

afterEach(() => {
  page.heartbeat.stopHeartbeat();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the heartbeat', () => {
  it('beats every 10 s, not at once: probes without credentials and refreshes lastSeen and isFocused', async () => {
    answerProbes('online', 'online');
    page.heartbeat.startHeartbeat('u1');
    await vi.advanceTimersByTimeAsync(9_999);
    expect(probe).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await beat();
    expect(probe).toHaveBeenCalledTimes(2);
    expect(probe.mock.calls[0][0]).toBe('http://127.0.0.1:8080/');
    expect(probe.mock.calls[0][1]).toMatchObject({ mode: 'no-cors', credentials: 'omit' });
    expect(writes).toEqual(Array(2).fill({
      path: 'users/u1/desktops/desk-1',
      fields: { lastSeen: 'SERVER_TIME', isFocused: true },
    }));
  });

  it('goes offline at a failed or unanswered probe, writes nothing meanwhile, and comes back at the next answer', async () => {
    const stalePins = vi.fn();
    page.state.projectRegistry.set('p1', { name: 'App', path: '/w/app', sessionId: null });
    page.state.projectRegistry.set('p2', { name: 'Notes', path: '', sessionId: null });
    // A stored name that is not text reaches the registry as none.
    page.state.projectRegistry.set('p3', { name: undefined, path: '/w/site', sessionId: null });
    for (const id of ['p1', 'p2', 'p3']) page.state.ensureTabState(id).pinsUnsub = stalePins;
    const oldListener = vi.fn();
    page.projects.messageListeners.set('p1', oldListener);
    page.projects.messageListeners.set('p3', oldListener);
    answerProbes('offline', 'silent', 'online');
    page.heartbeat.startHeartbeat('u1');

    await beat();
    expect(page.heartbeat.isOffline).toBe(true);
    expect(badge()).toEqual(['status-dot error', 'Disconnected']);
    document.getElementById('firebase-text').textContent = 'unchanged';
    await beat();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(probe).toHaveBeenCalledTimes(2);
    expect(page.heartbeat.isOffline).toBe(true);
    expect(document.getElementById('firebase-text').textContent).toBe('unchanged');
    expect(writes).toEqual([]);

    await vi.advanceTimersByTimeAsync(5_000);
    expect(page.heartbeat.isOffline).toBe(false);
    expect(badge()).toEqual(['status-dot online', 'Connected']);
    expect(writes).toHaveLength(1);
    expect(oldListener).toHaveBeenCalledTimes(2);
    expect(listeners.map((l) => [l.projectId, l.stopped])).toEqual([['p1', false], ['p3', false]]);
    expect([...page.projects.messageListeners.keys()]).toEqual(['p1', 'p3']);
    expect(stalePins).not.toHaveBeenCalled();
    expect(page.state.tabStates.get('p1').conversationEl.textContent).toMatch(/Watching: App$/);
    expect(page.state.tabStates.get('p3').conversationEl.textContent).toMatch(/Watching: p3$/);
  });

  it('stays stopped: a beat whose probe was running at the stop writes and resubscribes nothing', async () => {
    answerProbes('silent');
    page.heartbeat.startHeartbeat('u1');
    await beat();
    page.heartbeat.stopHeartbeat();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(page.heartbeat.isOffline).toBe(false);
    expect(writes).toEqual([]);
  });

  it('runs one timer when started twice, and starts online again', async () => {
    answerProbes('offline', 'online', 'online');
    page.heartbeat.startHeartbeat('u1');
    await beat();
    expect(page.heartbeat.isOffline).toBe(true);
    page.heartbeat.startHeartbeat('u2');
    expect(page.heartbeat.isOffline).toBe(false);
    await beat();
    expect(probe).toHaveBeenCalledTimes(2);
    expect(writes.map((write) => write.path)).toEqual(['users/u2/desktops/desk-1']);
  });

  it('ignores a failed write', async () => {
    answerProbes('online', 'online');
    const firestore = await import('firebase/firestore');
    firestore.updateDoc.mockRejectedValueOnce(new Error('not-found'));
    page.heartbeat.startHeartbeat('u1');
    await beat();
    await beat();
    expect(page.heartbeat.isOffline).toBe(false);
    expect(probe).toHaveBeenCalledTimes(2);
  });
});
