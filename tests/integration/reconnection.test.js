// @vitest-environment happy-dom
// A message listener that replaces an earlier one (the heartbeat back online, a restart after an
// error) against the local emulators: what this desktop wrote, and the phone's dividers, since the
// last phone message stay handled however long the outage lasted; what the phone wrote during it
// runs, in order. The page's memory of its own writes lasts 30 s: the clock is moved on by 60 s.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { randomUUID } from 'node:crypto';
import { collection, disableNetwork, doc, enableNetwork, getDoc, getDocs, query, where } from 'firebase/firestore';
import * as phoneStore from 'firebase/firestore/lite';
import { connectPhone, disconnectPhone, signIn, sendMessage, sendDivider } from '../../tools/phone/phone.js';
import { startPage, addProject, scriptedClaude, conversationLines } from './page-session.js';
import { settle, quietly } from './account-page.js';

const claude = scriptedClaude(() => ({ events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] }));
let page;
let phone;
let tabs;
let attachments;
let projects;

const runsOf = (projectId) => claude.calls.filter((call) => call.args.projectId === projectId).map((call) => call.args);
const promptsOf = (projectId) => runsOf(projectId).map((run) => run.prompt);
const idle = (projectId) => settle(() => expect(page.runs.runningProjects.has(projectId)).toBe(false));

function typeAndEnter(text) {
  const input = page.elements.pageElements.promptInput;
  input.value = text;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

// What the page shows and counts of the project.
function view(projectId) {
  return {
    bubbles: conversationLines(page, projectId, '.msg-user'),
    dividers: conversationLines(page, projectId, '.msg-divider').length,
    charCount: page.state.tabStates.get(projectId).charCount,
  };
}

// The page's own user messages of the project, once each has its server time.
async function ownTimesArrived(projectId, count) {
  await settle(async () => {
    const mine = (await getDocs(query(collection(page.firebase.db, 'projects', projectId, 'messages'), where('role', '==', 'user'))))
      .docs.filter((message) => page.ownWrites.isOwnWrite(projectId, message.id));
    expect(mine.filter((message) => message.data().time)).toHaveLength(count);
  });
}

// A shown project served as the projects listener serves it, whose listener has drawn its history.
async function servedProject(name) {
  const folder = `/work/${randomUUID()}`;
  const id = await addProject(page, name, folder);
  projects.messageListeners.set(id, page.listener.listenToProject(id));
  await settle(async () => expect((await getDoc(doc(page.firebase.db, 'projects', id))).data().charCount).toBeTypeOf('number'));
  tabs.renderTabs();
  tabs.showProject(id);
  return { id, folder };
}

const moveClockOn = (ms) => vi.setSystemTime(new Date(Date.now() + ms));

beforeAll(async () => {
  page = await startPage({ claude });
  tabs = await import('../../web/conversation/tabs.js');
  attachments = await import('../../web/conversation/attachments.js');
  projects = await import('../../web/account/projects-listener.js');
  (await import('../../web/conversation/input-bar.js')).initInputBar();
  phone = connectPhone();
  await signIn(phone, page.email, page.password);
}, 60_000);

afterEach(() => {
  vi.useRealTimers();
  projects.stopMessageListeners();
});

afterAll(async () => {
  await disconnectPhone(phone);
});

describe('after an outage of 60 s, the listener that replaces the earlier one', () => {
  it('runs only what the phone wrote during the outage, in order, and draws and counts nothing again', async () => {
    const { id } = await servedProject('reconnect');
    await sendMessage(phone, id, 'last phone message');
    await settle(() => expect(promptsOf(id)).toEqual(['last phone message']));
    await idle(id);

    typeAndEnter('typed on the desktop');
    await settle(() => expect(runsOf(id)).toHaveLength(2));
    await idle(id);
    attachments.stageAttachment(attachments.stagedFileFromPath('/home/me/report.pdf'));
    typeAndEnter('read this');
    await settle(() => expect(runsOf(id)).toHaveLength(3));
    await idle(id);
    // The CLAUDE.md set-up's status line is one of the page's own user messages too.
    await page.ownWrites.writeOwnUserMessage(id, { type: 'text', text: 'Applying velmo rules to Claude Code...' });
    await sendDivider(phone, id);
    await settle(() => expect(view(id).dividers).toBe(1));
    await ownTimesArrived(id, 3);
    await quietly();
    const before = view(id);
    expect(before.charCount).toBe(0);

    // The outage: the page is cut off, the phone writes, a minute passes, the page comes back
    // and (as the heartbeat does) every message listener is replaced.
    vi.useFakeTimers({ toFake: ['Date'] });
    await disableNetwork(page.firebase.db);
    await sendMessage(phone, id, 'during the outage 1');
    await sendMessage(phone, id, 'during the outage 2');
    moveClockOn(60_000);
    projects.resubscribeAllProjects();
    await enableNetwork(page.firebase.db);

    await settle(() => expect(promptsOf(id).slice(3)).toEqual(['during the outage 1', 'during the outage 2']));
    await idle(id);
    await quietly();
    expect(runsOf(id).slice(3).map((run) => run.permissionMode)).toEqual([true, true]);
    expect(promptsOf(id)).toHaveLength(5);
    const after = view(id);
    expect(after.bubbles).toEqual([...before.bubbles, 'during the outage 1', 'during the outage 2']);
    expect(after.dividers).toBe(1);
    expect(after.charCount).toBe(2 * 'during the outage 1'.length + 2 * 'ok'.length);
  }, 90_000);
});

describe('while one listener runs', () => {
  it('a message of this desktop that comes back into the newest 50, minutes later, is not taken for a request', async () => {
    const { id } = await servedProject('window');
    typeAndEnter('typed long ago');
    await settle(() => expect(runsOf(id)).toHaveLength(1));
    await idle(id);
    await ownTimesArrived(id, 1);
    // Fifty newer answers push it (and the answer to it) out of the window; deleting two brings
    // both back in.
    const batch = phoneStore.writeBatch(phone.db);
    const base = Math.floor(Date.now() / 1000) + 10;
    for (let index = 0; index < 50; index += 1) {
      batch.set(phoneStore.doc(phone.db, 'projects', id, 'messages', `answer-${index}`), {
        role: 'assistant', type: 'text', text: 'a', time: new phoneStore.Timestamp(base + index, 0),
      });
    }
    await batch.commit();
    await quietly();
    vi.useFakeTimers({ toFake: ['Date'] });
    moveClockOn(60_000);
    for (const gone of ['answer-48', 'answer-49']) await phoneStore.deleteDoc(phoneStore.doc(phone.db, 'projects', id, 'messages', gone));
    await quietly();
    expect(promptsOf(id)).toEqual(['typed long ago']);
    expect(view(id).bubbles).toEqual(['typed long ago']);
  }, 60_000);
});
