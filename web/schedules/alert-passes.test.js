// @vitest-environment happy-dom
// Alert passes on the minute timer: a pass held open by a slow connection must not cost the next
// minute its pass, since an alert is due in its exact minute only, and neither must one alert
// that cannot be claimed cost the others theirs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test-support/fake-bridge.js';
import { deferred, loadAccountModules } from '../account/test-support.js';

// The alerts the due query finds, and the first query held open until the test releases it.
// A claim of an alert in `refused` throws, as one of a document at the size limit does.
const { store } = vi.hoisted(() => ({ store: { alerts: [], firstQuery: null, queries: 0, claimed: [], refused: new Set() } }));
vi.mock('firebase/firestore', async (original) => ({
  ...(await original()),
  collection: (_, ...path) => ({ path: path.join('/') }),
  query: (ref) => ref,
  where: () => null,
  serverTimestamp: () => 'SERVER_TIME',
  addDoc: async () => ({}),
  getDocs: async (ref) => {
    store.queries += 1;
    if (store.queries === 1) await store.firstQuery.promise;
    return {
      docs: store.alerts.filter((alert) => ref.path.startsWith(`users/${alert.uid}/`)).map(({ id, data }) => ({
        id, ref: { id }, data: () => data,
      })),
    };
  },
  runTransaction: async (_, work) => work({
    get: async (ref) => ({ exists: () => true, data: () => store.alerts.find((alert) => alert.id === ref.id).data }),
    update: (ref) => {
      if (store.refused.has(ref.id)) throw new Error('Document exceeds the maximum size');
      store.claimed.push(ref.id);
    },
  }),
}));

let bridge;
let page;

beforeEach(async () => {
  Object.assign(store, { alerts: [], firstQuery: deferred(), queries: 0, claimed: [], refused: new Set() });
  bridge = installFakeBridge({ commands: { run_claude: () => 'done' } });
  page = await loadAccountModules({
    session: '../account/session.js', desktop: '../account/desktop.js', alerts: '../schedules/alerts.js',
  });
  localStorage.setItem('velmo_desktop_id', 'this-desktop');
  page.desktop.loadStoredDesktopId();
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(new Date(2026, 5, 1, 7, 29, 0, 500));
});

afterEach(() => {
  page.alerts.stopAlertChecker();
  vi.useRealTimers();
  bridge.uninstall();
});

const dailyAlert = (id, uid, time) => ({ id, uid, data: { enabled: true, desktopId: page.desktop.localDesktopId, time, message: `prompt ${id}` } });
const ranAlerts = () => bridge.argsOf('run_claude').map((args) => args.projectId);

describe('an alert pass held open over a minute boundary', () => {
  it('does not keep the next minute from firing its alert', async () => {
    store.alerts = [dailyAlert('at-0731', 'u1', '07:31')];
    page.session.setCurrentUser({ uid: 'u1' });
    page.alerts.startAlertChecker();
    // 07:30:00.5: the first pass waits for its query past 07:31.
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.claimed).toEqual(['at-0731']);
    expect(ranAlerts()).toEqual(['alert-at-0731']);
    store.firstQuery.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.claimed).toEqual(['at-0731']);
  });

  it('does not swallow the first pass of the account signed in after it', async () => {
    store.alerts = [dailyAlert('first-account', 'u1', '07:30'), dailyAlert('next-account', 'u2', '07:31')];
    page.session.setCurrentUser({ uid: 'u1' });
    page.alerts.startAlertChecker();
    await vi.advanceTimersByTimeAsync(60_000);
    page.alerts.stopAlertChecker();
    page.session.setCurrentUser({ uid: 'u2' });
    page.alerts.startAlertChecker();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ranAlerts()).toEqual(['alert-next-account']);
  });
});

describe('an alert whose claim fails', () => {
  it('is logged, and the pass claims and runs the alerts after it', async () => {
    store.firstQuery.resolve();
    store.alerts = [dailyAlert('full', 'u1', '07:29'), dailyAlert('next', 'u1', '07:29'), dailyAlert('last', 'u1', '07:29')];
    store.refused.add('full');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    page.session.setCurrentUser({ uid: 'u1' });
    await page.alerts.checkAlerts();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.claimed).toEqual(['next', 'last']);
    expect(ranAlerts()).toEqual(['alert-next', 'alert-last']);
    expect(errors).toHaveBeenCalledWith('[Alert] Error checking alert full:', expect.objectContaining({ message: 'Document exceeds the maximum size' }));
    errors.mockRestore();
  });
});
