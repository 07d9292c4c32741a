// @vitest-environment happy-dom
// The page's whole start against the local emulators, with its Firestore connection running
// through a proxy that the test cuts and restores: a start while Firestore cannot be reached, and
// an outage that the heartbeat notices before a project's message listener has its first answer
// (a slow answer: the server holds one answer for all of the page's listeners, so the test keeps
// that listener's snapshots from it).
// Every prompt the phone writes once the desktop has registered runs, exactly once.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { signInWithEmailAndPassword } from 'firebase/auth';
import { collection, onSnapshot, orderBy, query, where } from 'firebase/firestore';
import { addProject, disconnectPhone, readMessages, sendMessage } from '../../tools/phone/phone.js';
import { phoneWithVerifiedAccount, scratchFolder } from '../window/desktop-support.js';
import { startCuttableProxy } from '../fixtures/cuttable-proxy.js';
import { startPage, scriptedClaude, conversationLines } from './page-session.js';
import { byId, quietly, settle, shownScreen } from './account-page.js';

// A message listener whose first answer is slow: when `slowProject.id` is set, the next message
// listener of that project gets no snapshot at all, as if its answer were still on the way.
const { slowProject } = vi.hoisted(() => ({ slowProject: { id: null, listening: false, subscribing: false } }));
vi.mock('../../web/requests/listener.js', async (importOriginal) => {
  const listener = await importOriginal();
  return {
    ...listener,
    listenToProject: (projectId, from) => {
      slowProject.subscribing = projectId === slowProject.id;
      try {
        return listener.listenToProject(projectId, from);
      } finally {
        slowProject.subscribing = false;
      }
    },
  };
});
vi.mock('firebase/firestore', async (importOriginal) => {
  const firestore = await importOriginal();
  return {
    ...firestore,
    onSnapshot: (target, options, onNext, ...rest) => {
      if (!slowProject.subscribing) return firestore.onSnapshot(target, options, onNext, ...rest);
      // The listener subscribes once, at once: this is its first subscription.
      slowProject.subscribing = false;
      slowProject.id = null;
      slowProject.listening = true;
      return firestore.onSnapshot(target, options, () => {}, ...rest);
    },
  };
});

const FIRESTORE_PORT = 8080;
const claude = scriptedClaude(() => ({ events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
const promptsRun = () => claude.calls.map((call) => call.args.prompt);
const toolbar = () => ({ firebase: byId('firebase-text').textContent, listener: byId('listener-text').textContent });

let proxy;
let account;
let page;

// The texts of the desktop's answers in the stored conversation.
async function answers(projectId) {
  return (await readMessages(account.phone, projectId)).filter((message) => message.role === 'assistant').map((message) => message.text);
}

beforeAll(async () => {
  proxy = await startCuttableProxy(FIRESTORE_PORT);
  account = await phoneWithVerifiedAccount();
}, 60_000);

afterAll(async () => {
  await page?.signOut.signOutAccount();
  await disconnectPhone(account.phone);
  await proxy.close();
});

describe('a start while Firestore cannot be reached', () => {
  it('tries again, says so in the toolbar, and serves once Firestore answers: a later phone prompt is answered', async () => {
    const { id } = await addProject(account.phone, 'offline start', scratchFolder('velmo-offline-'));
    localStorage.setItem('velmo_onboarding_done', 'true');
    proxy.cut();
    page = await startPage({
      claude,
      account,
      buildSettings: { VITE_FIRESTORE_EMULATOR: `127.0.0.1:${proxy.port}` },
    });
    // The page's start: the handler's first call comes with the account signed in above.
    page.account.registerAuthStateHandler();
    await settle(() => expect(toolbar()).toEqual({ firebase: 'Disconnected', listener: 'Firebase unreachable, retrying...' }), 30_000);
    // Written before this desktop could register: history, as at any start.
    await sendMessage(account.phone, id, 'written before the registration');

    proxy.restore();
    await settle(() => expect(toolbar()).toEqual({ firebase: 'Connected', listener: 'Listening (1)' }), 150_000);
    expect(shownScreen()).toBe('dashboard-section');
    await sendMessage(account.phone, id, 'written once served');
    await settle(async () => expect(await answers(id)).toEqual(['ok']), 30_000);
    await quietly();
    expect(promptsRun()).toEqual(['written once served']);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['written before the registration', 'written once served']);
  }, 240_000);
});

describe('an outage before a message listener has its first answer', () => {
  // Resolves once the projects listener of the page has had the server's answer (a listener on the
  // same query gets each of its snapshots after the page's own listener).
  function projectsAnswered(uid) {
    return new Promise((resolve) => {
      const projects = query(collection(page.firebase.db, 'projects'), where('userId', '==', uid),
        where('desktopId', '==', page.desktop.localDesktopId), orderBy('createdAt', 'desc'));
      const stop = onSnapshot(projects, { includeMetadataChanges: true }, (snapshot) => {
        if (snapshot.metadata.fromCache) return;
        stop();
        resolve();
      });
    });
  }

  it('runs the prompt written since the start once the heartbeat is back online', async () => {
    await page.signOut.signOutAccount();
    await settle(() => expect(shownScreen()).toBe('login-section'));
    claude.calls.length = 0;
    const { id } = await addProject(account.phone, 'early outage', scratchFolder('velmo-outage-'));
    slowProject.id = id;
    const { user } = await signInWithEmailAndPassword(page.firebase.auth, account.email, account.password);
    await settle(() => expect(slowProject.listening).toBe(true), 60_000);
    await projectsAnswered(user.uid);

    // The outage: the heartbeat notices it, the phone writes, the heartbeat notices its end and
    // replaces every message listener.
    proxy.cut();
    await settle(() => expect(toolbar().firebase).toBe('Disconnected'), 30_000);
    await sendMessage(account.phone, id, 'written since the start');
    proxy.restore();
    await settle(() => expect(toolbar().firebase).toBe('Connected'), 30_000);

    await settle(async () => expect(await answers(id)).toEqual(['ok']), 60_000);
    await quietly();
    // Neither this project nor the one served before reruns anything.
    expect(promptsRun()).toEqual(['written since the start']);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['written since the start']);
  }, 180_000);
});
