// The relaunch after a phone's update: never before 1.5 s, after the writes that report it when
// they settle, and after a bounded wait when they never do (the connection dropped).
import { it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, deferred } from '../account/test-support.js';

// The writes made after the install wait for `online`: offline they never settle.
const { firestore } = vi.hoisted(() => ({ firestore: { writes: [], online: null, emit: null } }));
vi.mock('firebase/firestore', async (original) => ({
  ...(await original()),
  doc: (_, ...path) => ({ path: path.join('/') }),
  serverTimestamp: () => 'SERVER_TIME',
  onSnapshot: (ref, onNext) => {
    firestore.emit = onNext;
    return () => {};
  },
  setDoc: vi.fn(async (ref, fields) => {
    firestore.writes.push([ref.path, fields.phase ?? fields]);
    if (ref.path.endsWith('updateRequest') || fields.phase === 'restarting') await firestore.online.promise;
  }),
}));

let bridge;
let page;

beforeEach(async () => {
  firestore.writes.length = 0;
  firestore.online = deferred();
  bridge = installFakeBridge({
    commands: {
      'plugin:updater|check': () => ({ id: 1, version: '1.0.64' }),
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    },
  });
  page = await loadAccountModules({ requests: '../usage/update-requests.js' });
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
});

const request = { exists: () => true, data: () => ({ requested: true, requestedAt: { toMillis: () => 5000 } }) };
const relaunches = () => bridge.argsOf('plugin:process|restart').length;

it.each([
  { settle: 'at once', writesSettleAfterMs: 0, relaunchAtMs: 1_500 },
  { settle: 'after 3 s', writesSettleAfterMs: 3_000, relaunchAtMs: 3_000 },
  { settle: 'never (offline)', writesSettleAfterMs: null, relaunchAtMs: 5_000 },
])('relaunches at $relaunchAtMs ms when the writes after the install settle $settle', async ({ writesSettleAfterMs, relaunchAtMs }) => {
  if (writesSettleAfterMs !== null) setTimeout(() => firestore.online.resolve(), writesSettleAfterMs);
  page.requests.listenUpdateRequests('u1');
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(relaunchAtMs - 100);
  expect(firestore.writes.map(([, what]) => what)).toEqual(['checking', 'available', 'downloading', 'restarting', { requested: false }]);
  expect(relaunches()).toBe(0);
  await vi.advanceTimersByTimeAsync(100);
  expect(relaunches()).toBe(1);
});

it('does not take the same request time again', async () => {
  firestore.online.resolve();
  page.requests.listenUpdateRequests('u1');
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(2_000);
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(2_000);
  expect(bridge.argsOf('plugin:updater|check')).toHaveLength(1);
});
