// @vitest-environment happy-dom
// The phone's usage and update requests against the local Firestore, answered
// by the page's own modules with a fake native host: which requests are taken,
// what the phone reads back, and the status left behind by an update.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createUserWithEmailAndPassword } from 'firebase/auth';
import { Timestamp, deleteDoc, doc, getDoc, setDoc } from 'firebase/firestore/lite';
import { connectPhone, disconnectPhone, signIn } from '../../tools/phone/phone.js';
import { loadAccountPage, newEmail, signedInClaudeHost, until, quietly } from './account-page.js';
import { unusableTexts } from '../../web/test-support/stored-values.js';

const PASSWORD = 'velmo-pass1';
const REPORT = { five_hour: { utilization: 12.5, resets_at: '2026-01-01T05:00:00Z' }, seven_day: { utilization: 40 } };

// What the fake host answers; tests change these.
const host = {
  usage: () => REPORT,
  check: () => null,
  install: () => null,
  version: '1.0.63',
  relaunches: [],
};
let page;
let phone;
let uid;

const settingsRef = (name) => doc(phone.db, 'users', uid, 'settings', name);
const read = async (name) => (await getDoc(settingsRef(name))).data();

beforeAll(async () => {
  page = await loadAccountPage(signedInClaudeHost({
    get_usage: () => host.usage(),
    'plugin:app|version': () => host.version,
    'plugin:updater|check': () => host.check(),
    'plugin:updater|download_and_install': (args) => host.install(args),
    'plugin:process|restart': async () => {
      host.relaunches.push(await read('updateRequest'));
      return null;
    },
  }));
  page.usage = await import('../../web/usage/usage.js');
  page.updates = await import('../../web/usage/update-requests.js');
  const email = newEmail();
  uid = (await createUserWithEmailAndPassword(page.firebase.auth, email, PASSWORD)).user.uid;
  page.desktop.loadStoredDesktopId?.();
  phone = connectPhone();
  await signIn(phone, email, PASSWORD);
});

afterAll(async () => {
  page.usage.stopUsageRequests();
  page.updates.stopUpdateRequests();
  if (phone) await disconnectPhone(phone);
});

const ask = (name, fields) => setDoc(settingsRef(name), { requested: true, ...fields });

describe('usage requests', () => {
  it('answers a pending request once per request time, and again after a new sign-in', async () => {
    await ask('usageRequest', { requestedAt: Timestamp.fromMillis(1000) });
    page.usage.listenUsageRequests(uid);
    await until(async () => (await read('usageRequest'))?.requested === false);
    const answered = await read('usageData');
    expect(answered).toMatchObject({ ...REPORT, error: null });
    expect(answered.updatedAt).toBeInstanceOf(Timestamp);

    // The same request time again is not answered.
    host.usage = () => ({ five_hour: { utilization: 99 } });
    await ask('usageRequest', { requestedAt: Timestamp.fromMillis(1000) });
    await quietly();
    expect((await read('usageRequest')).requested).toBe(true);

    // A new sign-in forgets the last handled time.
    page.usage.stopUsageRequests();
    page.usage.listenUsageRequests(uid);
    await until(async () => (await read('usageRequest')).requested === false);
    const again = await read('usageData');
    expect(again.five_hour.utilization).toBe(99);
    expect(again.seven_day).toBeUndefined();
  });

  it("leaves another desktop's request and one without a time alone", async () => {
    for (const fields of [{ desktopId: 'another-desktop', requestedAt: Timestamp.fromMillis(5000) }, {}]) {
      await ask('usageRequest', fields);
      await quietly();
      expect((await read('usageRequest')).requested).toBe(true);
    }
  });

  it('keeps the last good report beside the failure text', async () => {
    const before = await read('usageData');
    host.usage = () => { throw 'API returned status 401 Unauthorized'; };
    await ask('usageRequest', { requestedAt: Timestamp.fromMillis(9000) });
    await until(async () => (await read('usageRequest')).requested === false);
    const failed = await read('usageData');
    expect(failed.error).toBe('API returned status 401 Unauthorized');
    expect(failed.five_hour).toEqual(before.five_hour);
  });
});

describe('a request time far ahead of the clock', () => {
  it.each([
    ['a timestamp in the year 9999', Timestamp.fromDate(new Date('9999-12-31T00:00:00Z'))],
    ['a timestamp a day ahead', Timestamp.fromMillis(Date.now() + 86_400_000)],
  ])('%s is answered once and does not silence the next request', async (_, future) => {
    await ask('usageRequest', { requestedAt: future });
    await until(async () => (await read('usageRequest')).requested === false);
    await ask('usageRequest', { requestedAt: future });
    await quietly();
    expect((await read('usageRequest')).requested).toBe(true);
    await ask('usageRequest', { requestedAt: Timestamp.now() });
    await until(async () => (await read('usageRequest')).requested === false);
  });
});

describe('update requests', () => {
  const statusPhases = [];
  let unwatch;

  beforeAll(async () => {
    const { onSnapshot, doc: liveDoc } = await import('firebase/firestore');
    unwatch = onSnapshot(liveDoc(phone.liveDb, 'users', uid, 'settings', 'updateStatus'), (snapshot) => {
      if (snapshot.exists()) statusPhases.push(snapshot.data());
    });
    page.updates.listenUpdateRequests(uid);
  });
  afterAll(() => unwatch?.());

  async function request(at) {
    statusPhases.length = 0;
    await ask('updateRequest', { requestedAt: Timestamp.fromMillis(at) });
    await until(async () => (await read('updateRequest')).requested === false);
  }
  const phases = () => statusPhases.map((status) => [status.phase, status.version, status.error ?? null]);

  it('reports no update, and a failed check with its text', async () => {
    host.check = () => null;
    await request(1000);
    await until(() => phases().at(-1)?.[0] === 'no_update');
    expect(phases()).toEqual([['checking', undefined, null], ['no_update', undefined, null]]);

    host.check = () => { throw 'Download of https://velmo.app/updates/latest.json failed: timeout'; };
    await request(2000);
    await until(() => phases().at(-1)?.[0] === 'error');
    expect(phases()).toEqual([
      ['checking', undefined, null], ['error', undefined, 'Download of https://velmo.app/updates/latest.json failed: timeout'],
    ]);
  });

  it('installs an offer through four phases and relaunches only after the request is cleared', async () => {
    // What the phone could read at each step of the host.
    const seenAt = {};
    host.check = async () => { seenAt.check = (await read('updateStatus')).phase; return { id: 3, version: '1.0.64' }; };
    host.install = async (args) => { seenAt.install = [args.id, (await read('updateStatus')).phase]; return null; };
    await request(3000);
    await until(() => host.relaunches.length === 1, 10_000);
    expect(seenAt).toEqual({ check: 'checking', install: [3, 'downloading'] });
    expect(host.relaunches[0].requested).toBe(false);
    expect((await read('updateStatus')).phase).toBe('restarting');
    await until(() => phases().at(-1)?.[0] === 'restarting');
    expect(phases().map(([phase, version]) => [phase, version])).toEqual([
      ['checking', undefined], ['available', '1.0.64'], ['downloading', '1.0.64'], ['restarting', '1.0.64'],
    ]);
  });
});

describe('clearStaleUpdateStatus', () => {
  it('completes what an update left behind, and says when the new version never started', async () => {
    const cases = [
      { left: { phase: 'downloading', version: '1.0.60' }, now: { phase: 'completed', version: '1.0.63', error: null } },
      { left: { phase: 'restarting', version: '1.0.63' }, now: { phase: 'completed', version: '1.0.63', error: null } },
      { left: { phase: 'downloading', version: '1.0.64' }, now: { phase: 'error', error: 'The update to 1.0.64 did not complete' } },
      { left: { phase: 'restarting', version: '1.0.64' }, now: { phase: 'error', error: 'The update to 1.0.64 did not complete' } },
      { left: { phase: 'no_update', error: null }, now: { phase: 'no_update', error: null } },
      { left: { phase: 'error', error: 'x' }, now: { phase: 'error', error: 'x' } },
      { left: { phase: 'completed', version: '1.0.62', error: null }, now: { phase: 'completed', version: '1.0.62', error: null } },
      { left: null, now: undefined },
      // A version of another type is no version: the update counts as done.
      ...unusableTexts.map(([, version]) => ({ left: { phase: 'restarting', version }, now: { phase: 'completed', version: '1.0.63', error: null } })),
    ];
    for (const { left, now } of cases) {
      if (left) await setDoc(settingsRef('updateStatus'), left);
      else await deleteDoc(settingsRef('updateStatus'));
      await page.updates.clearStaleUpdateStatus(uid);
      const status = await read('updateStatus');
      if (now === undefined) {
        expect(status).toBeUndefined();
        continue;
      }
      const { updatedAt, ...rest } = status;
      expect(rest, JSON.stringify(left)).toEqual(now);
    }
  });
});
