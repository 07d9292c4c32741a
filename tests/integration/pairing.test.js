// @vitest-environment happy-dom
// Pairing a phone by the code the page shows, and the settings' list of trusted devices: the page's
// pairing modules in a test document with the real Firebase SDK, and the phone simulator writing
// the requests and the typed codes into the local emulators.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { collection, deleteDoc, doc, getDocs, setDoc, Timestamp, updateDoc, writeBatch } from 'firebase/firestore/lite';
import { doc as liveDoc, onSnapshot } from 'firebase/firestore';
import {
  connectPhone, disconnectPhone, enterPairingCode, listTrustedDevices, readPairingRequest, requestPairing, signIn,
} from '../../tools/phone/phone.js';
import { loadAccountPage, newEmail, settle, quietly } from './account-page.js';

let page;
let phone;
let stopListening;
const consoleLines = [];
const codesShown = new Set();

const dialogOpen = () => document.getElementById('dialog-overlay').classList.contains('open');
const dialogTitle = () => document.getElementById('dialog-title').textContent;
const dialogTexts = () => [...document.querySelectorAll('#dialog-body .dialog-message')].map((node) => node.textContent);
const codeOnScreen = () => {
  const code = document.querySelector('#dialog-body .pairing-code-display')?.textContent ?? null;
  if (code) codesShown.add(code);
  return code;
};
const logLines = () => [...document.querySelectorAll('.system-log')].map((line) => line.textContent.replace(/^\[[^\]]*\] /, ''));

// The request once the page has answered the phone's last write.
async function answered(requestId) {
  let request;
  await settle(async () => {
    request = await readPairingRequest(phone, requestId);
    expect(request === null || ['verified', 'failed'].includes(request.status)).toBe(true);
  });
  return request;
}

async function enter(requestId, code) {
  await enterPairingCode(phone, requestId, code);
  return answered(requestId);
}

// A new request from the phone, once the page has put its code in force and shown it.
async function newRequest(fields = {}) {
  const requestId = await requestPairing(phone, fields);
  await settle(async () => expect((await readPairingRequest(phone, requestId)).codeReady).toBe(true));
  await settle(() => expect(page.codes.pairingCodes.has(requestId)).toBe(true));
  const code = page.codes.pairingCodes.get(requestId).code;
  await settle(() => expect(codeOnScreen()).toBe(code));
  return { requestId, code };
}

const wrongCode = (code) => String((Number(code) + 1) % 1_000_000).padStart(6, '0');

beforeAll(async () => {
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    vi.spyOn(console, level).mockImplementation((...args) => {
      consoleLines.push(args.map((arg) => (typeof arg === 'string' ? arg : JSON.stringify(arg) ?? String(arg))).join(' '));
      original(...args);
    });
  }
  page = await loadAccountPage();
  Object.assign(page, {
    codes: await import('../../web/pairing/codes.js'),
    requests: await import('../../web/pairing/requests.js'),
    dialog: await import('../../web/pairing/dialog.js'),
    trusted: await import('../../web/pairing/trusted-devices.js'),
    foundationDialog: await import('../../web/foundation/dialog.js'),
  });
  // Log lines without a project go to the first conversation; the page has none without one.
  page.state.ensureTabState('log');
  const { createUserWithEmailAndPassword } = await import('firebase/auth');
  page.email = newEmail();
  page.user = (await createUserWithEmailAndPassword(page.firebase.auth, page.email, 'password-123')).user;
  await page.desktop.ensureDesktopId();
  phone = connectPhone();
  await signIn(phone, page.email, 'password-123');
  stopListening = page.requests.listenPairingRequests(page.user.uid);
}, 60_000);

afterAll(async () => {
  stopListening?.();
  page?.trusted.stopTrustedDevices();
  if (phone) await disconnectPhone(phone);
  vi.restoreAllMocks();
});

describe('pairing a phone', () => {
  it('a new request gets a code and the dialog; the right code pairs: device with defaults, "verified", deleted 3 s later, dialog closed', async () => {
    const { requestId, code } = await newRequest();
    expect(code).toMatch(/^\d{6}$/);
    expect(dialogTitle()).toBe('Mobile Device Pairing');
    expect(dialogTexts()).toEqual(['Device "Mobile" is requesting to pair.', 'Show this code on your mobile device:']);
    expect(document.querySelector('#dialog-body .pairing-code-expires').textContent).toBe('Code expires in 5 minutes.');
    expect(logLines()).toContain('Pairing request from: Mobile');
    const stored = await readPairingRequest(phone, requestId);
    expect(stored.codeCreatedAt).toBeInstanceOf(Timestamp);
    expect(JSON.stringify(stored)).not.toContain(code);

    const request = await enter(requestId, code);
    expect(request.status).toBe('verified');
    const [device] = (await listTrustedDevices(phone)).filter((entry) => entry.id === requestId);
    expect(device).toMatchObject({ deviceName: 'Mobile', os: 'unknown', pairedAt: expect.any(Timestamp) });
    // The page finishes once its own write of "verified" is confirmed, which the phone may see first.
    await settle(() => expect(logLines()).toContain('Device paired: Mobile'));
    expect(dialogOpen()).toBe(false);
    expect(page.dialog.pairingDialogCloser).toBe(null);
    expect(page.codes.pairingCodes.has(requestId)).toBe(false);
    // Still there right after "verified", gone once its 3 s are over.
    expect(await readPairingRequest(phone, requestId)).not.toBe(null);
    await settle(async () => expect(await readPairingRequest(phone, requestId)).toBe(null), 8000);
  }, 30_000);

  it('"verified" survives the "failed" of a desktop whose code did not match', async () => {
    const { requestId, code } = await newRequest({ deviceName: 'Race', os: 'android' });
    expect((await enter(requestId, code)).status).toBe('verified');
    await settle(() => expect(page.codes.pairingCodes.has(requestId)).toBe(false));
    // Another desktop of the account answers the same entered code with its own (other) code.
    const racing = { status: 'submitted', enteredCode: code, deviceName: 'Race' };
    const { doc: pageDoc } = await import('firebase/firestore');
    const requestRef = pageDoc(page.firebase.db, 'users', page.user.uid, 'pairingRequests', requestId);
    page.codes.pairingCodes.set(requestId, { code: wrongCode(code), createdAt: Date.now(), attempts: 0 });
    await page.requests.verifyPairingCode(page.user.uid, requestRef, requestId, racing);
    page.codes.pairingCodes.delete(requestId);
    await page.requests.verifyPairingCode(page.user.uid, requestRef, requestId, racing);
    expect((await readPairingRequest(phone, requestId)).status).toBe('verified');
  }, 30_000);

  const entries = [
    {
      name: 'the code written as a number is a mismatch',
      codes: (code) => [Number(code)],
      outcome: { status: 'failed', enteredCode: null, codeReady: true },
      paired: false,
    },
    {
      name: 'the code written as a list fails at once',
      codes: (code) => [[code]],
      outcome: { status: 'failed', enteredCode: null, codeReady: true },
      paired: false,
    },
    {
      name: 'the code written as a map fails at once',
      codes: (code) => [{ code }],
      outcome: { status: 'failed', enteredCode: null, codeReady: true },
      paired: false,
    },
    {
      name: 'five wrong codes, then the right one: not compared, the code is invalidated',
      codes: (code) => [...Array(5).fill(wrongCode(code)), code],
      outcome: { status: 'failed', enteredCode: null, codeReady: false },
      paired: false,
      logs: ['[Pairing] Code invalidated: too many failed attempts'],
    },
    {
      name: 'four wrong codes, then the right one on the fifth entry: paired',
      codes: (code) => [...Array(4).fill(wrongCode(code)), code],
      outcome: { status: 'verified' },
      paired: true,
    },
  ];
  it.each(entries)('$name', async ({ codes, outcome, paired, logs = [] }) => {
    const { requestId, code } = await newRequest({ deviceName: 'Tries' });
    let request;
    for (const entered of codes(code)) request = await enter(requestId, entered);
    expect(request).toMatchObject(outcome);
    expect((await listTrustedDevices(phone)).some((device) => device.id === requestId)).toBe(paired);
    // The log line follows the write that the phone may already have read.
    for (const line of logs) await settle(() => expect(logLines()).toContain(line));
  }, 60_000);

  it('a code entered 301 s after it was shown gets a new code instead; the old one then mismatches', async () => {
    const { requestId, code } = await newRequest({ deviceName: 'Late' });
    vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
    try {
      vi.setSystemTime(Date.now() + 301_000);
      expect(await enter(requestId, code)).toMatchObject({ status: 'failed', enteredCode: null, codeReady: true });
      const renewed = page.codes.pairingCodes.get(requestId).code;
      await settle(() => expect(codeOnScreen()).toBe(renewed));
      expect(renewed).not.toBe(code);
      expect(await enter(requestId, code)).toMatchObject({ status: 'failed', enteredCode: null });
      expect(page.codes.pairingCodes.get(requestId).attempts).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  }, 30_000);

  it('a request deleted while its code is being put in force is forgotten: no code, its dialog closed', async () => {
    const { requestId } = await newRequest({ deviceName: 'Deleted' });
    await deleteDoc(doc(collectionOfRequests(), requestId));
    await settle(() => expect(page.codes.pairingCodes.has(requestId)).toBe(false));
    // The handling that had begun before the deletion goes on with the request it read.
    const { doc: pageDoc } = await import('firebase/firestore');
    const requestRef = pageDoc(page.firebase.db, 'users', page.user.uid, 'pairingRequests', requestId);
    await page.requests.startPairing(page.user.uid, requestRef, requestId, { status: 'pending', deviceName: 'Deleted' });
    expect(page.codes.pairingCodes.has(requestId)).toBe(false);
    expect(dialogOpen()).toBe(false);
  }, 30_000);

  it.each([
    ['removed', (ref) => deleteDoc(ref)],
    ['verified through another desktop', (ref) => updateDoc(ref, { status: 'verified' })],
    ['cancelled by the phone', (ref) => updateDoc(ref, { status: 'cancelled' })],
  ])('a request %s closes the dialog that shows its code, and its code is forgotten', async (_, end) => {
    const { requestId, code } = await newRequest({ deviceName: 'Ended' });
    expect([dialogOpen(), codeOnScreen()]).toEqual([true, code]);
    await end(doc(collectionOfRequests(), requestId));
    await settle(() => expect(dialogOpen()).toBe(false));
    expect(page.codes.pairingCodes.has(requestId)).toBe(false);
  }, 30_000);

  it('a request addressed to another desktop changes nothing here', async () => {
    const requestId = await requestPairing(phone, { deviceName: 'Elsewhere', desktopId: 'another-desktop' });
    await quietly();
    expect(await readPairingRequest(phone, requestId)).toEqual({ status: 'pending', enteredCode: null, deviceName: 'Elsewhere', desktopId: 'another-desktop' });
    expect(page.codes.pairingCodes.has(requestId)).toBe(false);
  }, 30_000);

  it('after the page is loaded again: a waiting request gets a new code, one that carries an entered code fails', async () => {
    stopListening();
    const requests = collectionOfRequests();
    await setDoc(doc(requests, 'waiting'), { status: 'pending', codeReady: true, enteredCode: null, deviceName: 'Waiting' });
    await setDoc(doc(requests, 'entered'), { status: 'submitted', codeReady: true, enteredCode: '123456', deviceName: 'Entered' });
    stopListening = page.requests.listenPairingRequests(page.user.uid);
    await settle(() => expect(page.codes.pairingCodes.has('waiting')).toBe(true));
    await settle(async () => expect((await readPairingRequest(phone, 'waiting')).codeCreatedAt).toBeInstanceOf(Timestamp));
    await settle(() => expect(codeOnScreen()).toBe(page.codes.pairingCodes.get('waiting').code));
    expect(await answered('entered')).toMatchObject({ status: 'failed', enteredCode: null });
  }, 30_000);

  it('a match closes the pairing dialog only while the dialog still shows it', async () => {
    const { requestId, code } = await newRequest({ deviceName: 'Covered' });
    const question = page.foundationDialog.showConfirmDialog('Another question', 'Other');
    expect((await enter(requestId, code)).status).toBe('verified');
    await settle(() => expect(page.codes.pairingCodes.has(requestId)).toBe(false));
    expect(dialogOpen()).toBe(true);
    expect(dialogTitle()).toBe('Other');
    document.querySelector('#dialog-actions button').click();
    expect(await question).toBe(false);
  }, 30_000);

  it('no console line and no document of the desktop carries a code', async () => {
    expect(codesShown.size).toBeGreaterThan(3);
    const devices = JSON.stringify(await listTrustedDevices(phone));
    for (const code of codesShown) {
      expect(consoleLines.filter((line) => line.includes(code))).toEqual([]);
      expect(devices).not.toContain(code);
    }
  });
});

function collectionOfRequests() {
  return collection(phone.db, 'users', phone.auth.currentUser.uid, 'pairingRequests');
}

describe('the trusted devices list', () => {
  const list = () => document.getElementById('settings-trusted-devices-list');
  const items = () => [...list().querySelectorAll('.trusted-device-item')].map((item) => [...item.querySelectorAll('.settings-project-info > div')].map((line) => line.textContent));
  const devices = () => collection(phone.db, 'users', phone.auth.currentUser.uid, 'trustedDevices');
  const pairedAt = Timestamp.fromDate(new Date(2026, 0, 2, 12));
  const day = pairedAt.toDate().toLocaleDateString();
  const markup = '<img src=x onerror="window.hacked = 1">';

  async function removeButtonOf(name) {
    const item = [...list().querySelectorAll('.trusted-device-item')].find((node) => node.querySelector('.settings-project-info > div').textContent === name);
    const button = item.querySelector('button.delete');
    expect([button.textContent, button.title]).toEqual(['✕', 'Remove']);
    button.click();
    await settle(() => expect(dialogTitle()).toBe('Remove'));
    expect(dialogTexts()).toEqual([`Remove device "${name}"? It will need to pair again.`]);
    return [...document.querySelectorAll('#dialog-actions button')];
  }

  beforeAll(async () => {
    for (const device of await listTrustedDevices(phone)) await deleteDoc(doc(devices(), device.id));
    page.trusted.listenTrustedDevices(page.user.uid);
  });

  it('shows the devices as text: a missing name by its id, a missing system as "?", a pending date as empty', async () => {
    await settle(() => expect(list().textContent).toBe('No trusted devices'));
    await setDoc(doc(devices(), 'a-markup'), { deviceName: markup, os: 'ios', pairedAt });
    await setDoc(doc(devices(), 'bnameless-123'), { os: 'android', pairedAt });
    await setDoc(doc(devices(), 'c-no-os'), { deviceName: 'No OS', pairedAt });
    await settle(() => expect(items()).toEqual([[markup, `ios — ${day}`], ['bnameles', `android — ${day}`], ['No OS', `? — ${day}`]]));
    expect(list().querySelector('img')).toBe(null);

    const { disableNetwork, enableNetwork, doc: pageDoc, setDoc: pageSetDoc, serverTimestamp } = await import('firebase/firestore');
    await disableNetwork(page.firebase.db);
    try {
      pageSetDoc(pageDoc(page.firebase.db, 'users', page.user.uid, 'trustedDevices', 'd-fresh'), { deviceName: 'Fresh', os: 'android', pairedAt: serverTimestamp() });
      await settle(() => expect(items()).toContainEqual(['Fresh', 'android — ']));
    } finally {
      await enableNetwork(page.firebase.db);
    }
    await settle(() => expect(items().find(([name]) => name === 'Fresh')[1]).toMatch(/^android — \S+/));
  }, 30_000);

  it('removes a device after the question, keeps it on cancel, and shows the empty line after the last', async () => {
    const [cancel, confirm] = await removeButtonOf(markup);
    expect([cancel.textContent, confirm.textContent]).toEqual(['Cancel', 'Remove']);
    cancel.click();
    await quietly();
    expect(items().map(([name]) => name)).toContain(markup);

    (await removeButtonOf(markup))[1].click();
    await settle(() => expect(items().map(([name]) => name)).not.toContain(markup));
    expect((await listTrustedDevices(phone)).map((device) => device.id)).not.toContain('a-markup');
    await settle(() => expect(logLines()).toContain(`Trusted device removed: ${markup}`));
    for (const name of ['bnameles', 'No OS', 'Fresh']) (await removeButtonOf(name))[1].click();
    await settle(() => expect(list().textContent).toBe('No trusted devices'));
    expect(window.hacked).toBeUndefined();
  }, 30_000);
});

// A second desktop of the account: its own copy of the pairing modules and its own desktop id, on
// the same Firebase client.
async function secondDesktop() {
  const { firebase } = page;
  vi.resetModules();
  vi.doMock('../../web/foundation/firebase.js', () => firebase);
  localStorage.setItem('velmo_desktop_id', 'second-desktop');
  const desktop = await import('../../web/account/desktop.js');
  desktop.loadStoredDesktopId();
  const second = { requests: await import('../../web/pairing/requests.js'), codes: await import('../../web/pairing/codes.js') };
  vi.doUnmock('../../web/foundation/firebase.js');
  return second;
}

describe('pairing with two desktops signed in', () => {
  let second;
  let stopSecond = () => {};
  // Resolves once the phone's listener has its first snapshot, so that no state is missed.
  const statusesSeen = (requestId) => new Promise((resolve) => {
    const seen = [];
    const stop = onSnapshot(liveDoc(phone.liveDb, 'users', phone.auth.currentUser.uid, 'pairingRequests', requestId), (snapshot) => {
      const status = snapshot.data()?.status;
      if (status && seen.at(-1) !== status) seen.push(status);
      resolve({ seen, stop });
    });
  });

  // A request both desktops show a code for; the second desktop then stops reading for a while.
  async function requestShownTwice(deviceName) {
    const { requestId, code } = await newRequest({ deviceName });
    stopSecond = second.requests.listenPairingRequests(page.user.uid);
    await settle(() => expect(second.codes.pairingCodes.has(requestId)).toBe(true));
    const secondCode = second.codes.pairingCodes.get(requestId).code;
    await settle(() => expect(codeOnScreen()).toBe(secondCode));
    stopSecond();
    return { requestId, firstCode: code, secondCode };
  }

  // The first desktop has compared the entry (and written what it writes) before the second reads it.
  async function comparedByFirst(requestId) {
    await settle(() => expect(page.codes.pairingCodes.get(requestId).attempts).toBe(1));
    await quietly();
  }

  beforeAll(async () => {
    // The second desktop would answer the requests of the tests before as well.
    for (const request of (await getDocs(collectionOfRequests())).docs) await deleteDoc(request.ref);
    second = await secondDesktop();
  });
  afterAll(() => stopSecond());

  it('the right code of a desktop that reads it late still pairs, and "verified" is the last state the phone sees', async () => {
    const { requestId, secondCode } = await requestShownTwice('Two desktops');
    const statuses = await statusesSeen(requestId);
    await enterPairingCode(phone, requestId, secondCode);
    await comparedByFirst(requestId);
    stopSecond = second.requests.listenPairingRequests(page.user.uid);
    expect((await answered(requestId)).status).toBe('verified');
    expect((await listTrustedDevices(phone)).map((device) => device.id)).toContain(requestId);
    await quietly();
    statuses.stop();
    expect(statuses.seen).toEqual(['pending', 'submitted', 'verified']);
    stopSecond();
  }, 60_000);

  it.each([
    { name: 'both desktops answer a wrong code: "failed" once both have compared it', secondReads: true },
    { name: 'a desktop that shows a code and no longer answers: the other fails a wrong code after its grace time', secondReads: false },
  ])('$name', async ({ secondReads }) => {
    const { requestId, firstCode, secondCode } = await requestShownTwice('Wrong code');
    let wrong = wrongCode(firstCode);
    if (wrong === secondCode) wrong = wrongCode(wrong);
    await enterPairingCode(phone, requestId, wrong);
    await comparedByFirst(requestId);
    expect((await readPairingRequest(phone, requestId)).status).toBe('submitted');
    if (secondReads) stopSecond = second.requests.listenPairingRequests(page.user.uid);
    const request = await answered(requestId);
    expect(request).toMatchObject({ status: 'failed', enteredCode: null });
    expect(request.rejectedBy).toBeUndefined();
    // One typed code is one attempt, however often the request changed while it waited.
    expect(page.codes.pairingCodes.get(requestId).attempts).toBe(1);
    stopSecond();
  }, 60_000);
});

describe('a flood of pairing requests', () => {
  const FLOOD = 1000;
  const DELETED = 100;
  const floodLines = () => logLines().filter((line) => line.startsWith('Pairing request from: Flood '));
  const announced = async (ids) => {
    const wanted = new Set(ids);
    return (await getDocs(collectionOfRequests())).docs.filter((request) => wanted.has(request.id) && request.data().codeReady === true).length;
  };

  it("is answered a few at a time: the page's other writes go through meanwhile, the log counts the rest, a deleted request is forgotten", async () => {
    const ids = Array.from({ length: FLOOD }, () => doc(collectionOfRequests()).id);
    for (let start = 0; start < FLOOD; start += 500) {
      const batch = writeBatch(phone.db);
      for (const id of ids.slice(start, start + 500)) batch.set(doc(collectionOfRequests(), id), { status: 'pending', deviceName: `Flood ${id}` });
      await batch.commit();
    }
    const deleted = ids.slice(FLOOD - DELETED);
    const batch = writeBatch(phone.db);
    for (const id of deleted) batch.delete(doc(collectionOfRequests(), id));
    await batch.commit();
    await settle(() => expect(ids.some((id) => page.codes.pairingCodes.has(id))).toBe(true));

    // A write of the page that comes after the flood does not wait behind one write per request.
    const { doc: pageDoc, setDoc: pageSetDoc } = await import('firebase/firestore');
    await pageSetDoc(pageDoc(page.firebase.db, 'users', page.user.uid, 'settings', 'probe'), { written: true });
    expect(await announced(ids)).toBeLessThan(FLOOD / 10);

    const kept = ids.slice(0, FLOOD - DELETED);
    // The emulator answers the flood at a pace that depends on the machine (about 140 s for the
    // whole of it on a quiet one, and beyond 180 s after the other files or beside other work):
    // the wait bounds a hang, not the pace.
    await settle(async () => expect(await announced(kept)).toBe(kept.length), 540_000);
    expect(deleted.filter((id) => page.codes.pairingCodes.has(id))).toEqual([]);
    // The burst may have begun with the requests of the tests before.
    const counted = Number(logLines().findLast((line) => line.startsWith('… and ')).match(/^… and (\d+) more$/)[1]);
    expect(floodLines().length).toBeLessThanOrEqual(10);
    expect(counted).toBeGreaterThanOrEqual(kept.length - 10);
  }, 600_000);
});
