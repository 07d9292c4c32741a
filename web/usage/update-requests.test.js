// The relaunch after a phone's update waits for the request to be cleared,
// however long that write takes, and never comes before 1.5 s.
import { it, expect, beforeEach, afterEach, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { loadAccountModules, deferred } from '../account/test-support.js';

const { firestore } = vi.hoisted(() => ({ firestore: { writes: [], clear: null, emit: null } }));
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
    if (ref.path.endsWith('updateRequest')) await firestore.clear.promise;
  }),
}));

let bridge;
let page;

beforeEach(async () => {
  firestore.writes.length = 0;
  firestore.clear = deferred();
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

it('relaunches only once the request is cleared, and not before 1.5 s', async () => {
  page.requests.listenUpdateRequests('u1');
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(5_000);
  expect(firestore.writes.map(([, what]) => what)).toEqual(['checking', 'available', 'downloading', 'restarting', { requested: false }]);
  expect(bridge.argsOf('plugin:process|restart')).toHaveLength(0);
  firestore.clear.resolve();
  await vi.advanceTimersByTimeAsync(0);
  expect(bridge.argsOf('plugin:process|restart')).toHaveLength(1);
});

it('waits the 1.5 s when the request is cleared at once', async () => {
  firestore.clear.resolve();
  page.requests.listenUpdateRequests('u1');
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(1_400);
  expect(bridge.argsOf('plugin:process|restart')).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(200);
  expect(bridge.argsOf('plugin:process|restart')).toHaveLength(1);
  // The same request time again is not taken.
  firestore.emit(request);
  await vi.advanceTimersByTimeAsync(2_000);
  expect(bridge.argsOf('plugin:updater|check')).toHaveLength(1);
});
