// The message listener when its listen stream comes back in sync, and the time-out of the reads
// that depend on that stream, with the listen stream played by hand: snapshots that leave out a
// message written meanwhile, as a listen stream resumed from the wrong point delivers them. What
// the listener decides on real streams is proven against the emulators (tests/integration).
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { loadRequests } from './test-fixture.js';
import { addProjects } from '../conversation/test-fixture.js';

const firestore = vi.hoisted(() => ({ streams: [], reads: [], answerRead: null }));
vi.mock('firebase/firestore', async () => {
  const { firestoreMocks } = await import('./test-fixture.js');
  return {
    ...firestoreMocks().module,
    query: (base, ...constraints) => ({ constraints: [...(base.constraints ?? []), ...constraints] }),
    orderBy: (field, direction = 'asc') => ['orderBy', field, direction],
    limit: (count) => ['limit', count],
    where: (field, operator, value) => ['where', field, operator, value],
    onSnapshot: (reference, ...handlers) => {
      const next = handlers.find((handler) => typeof handler === 'function');
      const stream = { next, stopped: false, constraints: reference.constraints };
      firestore.streams.push(stream);
      return () => { stream.stopped = true; };
    },
    getDocs: (reference) => {
      firestore.reads.push(reference.constraints);
      return firestore.answerRead(reference.constraints);
    },
  };
});
vi.mock('../foundation/firebase.js', () => ({ db: { path: '' }, storage: {}, auth: {} }));
vi.mock('./queue.js', () => ({ enqueueRequest: vi.fn() }));
const download = vi.hoisted(() => ({ finish: null }));
vi.mock('./attachments.js', async (importOriginal) => ({
  ...(await importOriginal()),
  downloadAttachment: () => new Promise((resolve) => { download.finish = resolve; }),
}));

let view;
let listener;
let queue;
let messages;

const stamp = (ms) => ({ toMillis: () => ms });
function userMessage(id, text, ms) {
  const fields = { role: 'user', type: 'text', text, time: stamp(ms) };
  return { id, data: () => fields };
}
const snapshot = (docs, { added = docs, fromCache = false } = {}) => ({
  docs,
  metadata: { fromCache },
  docChanges: () => added.map((doc) => ({ type: 'added', doc })),
});
// The last millisecond a timestamp can hold.
const FAR_AHEAD = 253402300799999;
// What the store answers to a query of `where`, `orderBy` and `limit` constraints.
function readFrom(messages, constraints) {
  const atMillis = (time) => time.toMillis?.() ?? time.seconds * 1000;
  let found = [...messages];
  for (const [kind, , operator, value] of constraints) {
    if (kind === 'where') found = found.filter((message) => (operator === '>' ? atMillis(message.data().time) > atMillis(value) : atMillis(message.data().time) >= atMillis(value)));
  }
  const [, , direction] = constraints.find(([kind]) => kind === 'orderBy');
  found.sort((a, b) => (atMillis(a.data().time) - atMillis(b.data().time)) * (direction === 'desc' ? -1 : 1));
  return found.slice(0, constraints.find(([kind]) => kind === 'limit')[1]);
}
const deliver = (...args) => firestore.streams.at(-1).next(snapshot(...args));
const queued = () => vi.mocked(queue.enqueueRequest).mock.calls.map(([, item]) => item.text);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  firestore.streams.length = 0;
  firestore.reads.length = 0;
  firestore.answerRead = async () => ({ docs: [] });
  view = await loadRequests();
  listener = await import('./listener.js');
  queue = await import('./queue.js');
  messages = await import('./messages.js');
  vi.mocked(queue.enqueueRequest).mockClear();
  addProjects(view.state, [['P', 'Alpha', '/p']]);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a listen stream that comes back in sync', () => {
  it('reads what is newer than the last handled message and runs what the stream left out, once', async () => {
    const old = userMessage('m1', 'old request', 1000);
    const missed = userMessage('m2', 'left out by the stream', 2000);
    const stop = listener.listenToProject('P');
    deliver([old]);
    deliver([old], { added: [], fromCache: true });
    expect(firestore.reads).toEqual([]);

    firestore.answerRead = async () => snapshot([missed]);
    deliver([old], { added: [] });
    await flush();
    expect(firestore.reads).toEqual([[['where', 'time', '>', old.data().time], ['orderBy', 'time', 'asc'], ['limit', 50]]]);
    expect(queued()).toEqual(['left out by the stream']);

    // The stream delivers it after all, and a later stream answer in sync reads nothing.
    deliver([missed, old], { added: [missed] });
    await flush();
    expect(queued()).toEqual(['left out by the stream']);
    expect(firestore.reads).toHaveLength(1);
    stop();
  });

  it('while fifty messages stamped far ahead of the clock hold the window, reads and runs what comes next', async () => {
    const ahead = Array.from({ length: 50 }, (_, n) => userMessage(`a${n}`, `ahead ${n}`, FAR_AHEAD - n));
    const stop = listener.listenToProject('P');
    const [main] = firestore.streams;
    main.next(snapshot(ahead));
    const missed = userMessage('m1', 'left out by the stream', Date.now() + 1);
    await new Promise((resolve) => setTimeout(resolve, 5));
    firestore.answerRead = async (constraints) => snapshot(readFrom([...ahead, missed], constraints));
    main.next(snapshot(ahead, { added: [], fromCache: true }));
    main.next(snapshot(ahead, { added: [] }));
    await flush();
    expect(queued()).toEqual(['left out by the stream']);
    stop();
  });

  it('while fifty messages stamped far ahead of the clock hold the window, follows what comes next, and moves on past what it took', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const start = Date.now();
    const ahead = Array.from({ length: 50 }, (_, n) => userMessage(`a${n}`, `ahead ${n}`, FAR_AHEAD - n));
    const stop = listener.listenToProject('P');
    const [main] = firestore.streams;
    main.next(snapshot(ahead));
    const [, next] = firestore.streams;
    expect(next.constraints).toEqual([['where', 'time', '>', expect.anything()], ['orderBy', 'time', 'asc'], ['limit', 50]]);
    // Its first answer holds those stamped ahead: history, as they were in the window.
    next.next(snapshot(ahead));
    vi.setSystemTime(start + 1000);
    const prompts = Array.from({ length: 25 }, (_, n) => userMessage(`p${n}`, `prompt ${n}`, start + 1 + n));
    next.next(snapshot([...prompts, ...ahead], { added: prompts }));
    expect(queued()).toEqual(prompts.map((message) => message.data().text));
    expect(next.stopped).toBe(true);
    const moved = firestore.streams.at(-1);
    expect(moved.constraints[0]).toEqual(['where', 'time', '>', prompts.at(-1).data().time]);
    const later = userMessage('q', 'after the move', start + 100);
    moved.next(snapshot([later, ...ahead], { added: [later, ...ahead] }));
    expect(queued().at(-1)).toBe('after the move');
    expect(queued()).toHaveLength(26);
    stop();
  });

  it('takes nothing from a read that answers after the listener was stopped', async () => {
    let answer;
    firestore.answerRead = () => new Promise((resolve) => { answer = resolve; });
    const stop = listener.listenToProject('P');
    deliver([]);
    deliver([], { fromCache: true });
    deliver([]);
    stop();
    answer(snapshot([userMessage('m1', 'too late', 1000)]));
    await flush();
    expect(queued()).toEqual([]);
  });
});

describe('a page reloaded while a request waited in the queue', () => {
  // The earlier page took the request as stamped ahead of the clock (its guess of the server's
  // clock lagged), so it kept the request among the seen as well as among the waiting.
  it('runs that request once, whatever else the earlier page noted of it', async () => {
    const memory = await import('./handled-memory.js');
    const { Timestamp } = await import('firebase/firestore');
    const waiting = userMessage('m2', 'waiting in the queue', 2_000);
    memory.markWaiting('P', 'm2');
    memory.keepHandled('P', Timestamp.fromMillis(1_990), new Map([['m2', 2_000]]));
    const stop = listener.listenToProject('P', memory.handledSoFar('P'));
    deliver([waiting]);
    await flush();
    expect(queued()).toEqual(['waiting in the queue']);
    deliver([waiting], { added: [] });
    expect(queued()).toEqual(['waiting in the queue']);
    stop();
  });
});

describe('a history with an answer nested too deep to parse', () => {
  it('is drawn, and the requests after it still run once', async () => {
    const fields = { role: 'assistant', text: `${'>'.repeat(5000)} deep`, time: stamp(1500) };
    const deep = { id: 'a1', data: () => fields };
    const old = userMessage('m1', 'old request', 1000);
    const fresh = userMessage('m2', 'new request', 2000);
    view.tabs.renderTabs();
    view.tabs.showProject('P');
    const stop = listener.listenToProject('P');
    deliver([deep, old]);
    expect(document.querySelector('#conv-P .text-block')?.textContent).toBe(fields.text);
    deliver([fresh, deep, old], { added: [fresh, old] });
    await flush();
    expect(queued()).toEqual(['new request']);
    stop();
  });
});

describe('reads that hang on a listen stream never in sync', () => {
  it('the trim read fails after 30 s, and the next trim reads again', async () => {
    vi.useFakeTimers();
    firestore.answerRead = () => new Promise(() => {});
    const trim = messages.trimOldMessages('P');
    let outcome;
    trim.then(() => { outcome = 'trimmed'; }, (error) => { outcome = error.message; });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(outcome).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('read timed out after 30 s');
    firestore.answerRead = async () => ({ docs: [] });
    await expect(messages.trimOldMessages('P')).resolves.toBeUndefined();
    expect(firestore.reads).toHaveLength(2);
  });
});

describe('an attachment whose download ends later', () => {
  const attachment = {
    id: 'a1', data: () => ({ role: 'user', type: 'image', text: 'look', imageName: 'shot.png', storagePath: 'users/u/shot.png', time: stamp(2000) }),
  };
  const prompt = '사용자가 파일을 첨부했습니다: /tmp/velmo-img-1.png\n\nlook';
  // What happens to the project while the file downloads; each stops the listener that took it.
  // Whether the project still has a folder to run in is the queue's to decide when it starts.
  const meanwhile = {
    nothing: () => {},
    resubscribed: (stop) => {
      stop();
      return listener.listenToProject('P');
    },
    deleted: (stop) => {
      stop();
      view.state.projectRegistry.delete('P');
    },
  };
  it.each(Object.keys(meanwhile))('is handed to the queue once: %s during the download', async (change) => {
    const stop = listener.listenToProject('P');
    deliver([]);
    deliver([attachment], { added: [attachment] });
    expect(download.finish).toBeTypeOf('function');
    const stopNext = meanwhile[change](stop) ?? stop;
    download.finish('/tmp/velmo-img-1.png');
    await flush();
    expect(queued()).toEqual([prompt]);
    stopNext();
  });
});
