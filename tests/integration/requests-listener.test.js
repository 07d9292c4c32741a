// @vitest-environment happy-dom
// The project message listener's decisions, fed through the real Firebase SDK by the phone
// simulator against the local emulators: what is drawn, what runs (run_claude is called with the
// request), and what is passed over.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { Timestamp, deleteDoc, doc, getDoc, getDocs, writeBatch, collection } from 'firebase/firestore/lite';
import { getBytes, ref } from 'firebase/storage';
import {
  connectPhone, disconnectPhone, signIn, sendMessage, sendDivider, sendAttachment,
} from '../../tools/phone/phone.js';
import { startPage, addProject, scriptedClaude, conversationLines, systemLogTexts } from './page-session.js';
import { settle, quietly } from './account-page.js';

const PREFIX = '사용자가 파일을 첨부했습니다: ';
// prompt -> a promise that the run of that prompt waits for before it answers
const held = new Map();
const claude = scriptedClaude(async (args) => {
  await held.get(args.prompt);
  return { events: [{ event: { type: 'result', is_error: false, text: 'ok' } }] };
});
let page;
let phone;

const promptsOf = (projectId) => claude.calls.filter((call) => call.args.projectId === projectId).map((call) => call.args.prompt);

function phoneMessages(projectId) {
  return collection(phone.db, 'projects', projectId, 'messages');
}

async function writeAtTimes(projectId, messages) {
  const batch = writeBatch(phone.db);
  // `time` in place of `seconds` stores that value as it is, whatever its type.
  for (const { id, role = 'user', text, seconds, ...rest } of messages) {
    const fields = role === 'divider' ? { role } : { role, type: 'text', text };
    batch.set(doc(phoneMessages(projectId), id), { ...fields, time: 'time' in rest ? rest.time : new Timestamp(seconds, 0) });
  }
  await batch.commit();
}

// Starts the listener and waits until its first snapshot has been handled (the counter is then
// written into the project document).
async function listen(projectId) {
  const stop = page.listener.listenToProject(projectId);
  await settle(async () => expect((await getDoc(doc(phone.db, 'projects', projectId))).data().charCount).toBeTypeOf('number'));
  return stop;
}

// The last second a timestamp can hold: 9999-12-31 23:59:59.
const LAST_SECOND = new Timestamp(253402300799, 0);

// User messages whose `time` another client wrote with another type than a timestamp.
const BAD_TIMES = [
  { id: 'bad-number', text: 'number time', time: 5 },
  { id: 'bad-text', text: 'text time', time: '9999-12-31' },
  { id: 'bad-map', text: 'map time', time: { seconds: 4601 } },
];

const decisions = [
  {
    name: 'the first snapshot draws the history from the newest divider and queues nothing',
    async before(id) {
      await writeAtTimes(id, [
        { id: 'a', text: 'before the divider', seconds: 1000 },
        { id: 'b', role: 'assistant', text: 'old answer', seconds: 1001 },
        { id: 'c', role: 'divider', seconds: 1002 },
        { id: 'd', text: 'after the divider', seconds: 1003 },
        { id: 'e', role: 'assistant', text: 'new **answer**', seconds: 1004 },
        { id: 'f', role: 'status', text: 'thinking', seconds: 1005 },
      ]);
    },
    async after() {},
    runs: [],
    bubbles: ['after the divider'],
    assistants: ['new answer'],
    dividers: 1,
    charCount: 'after the divider'.length + 'new **answer**'.length + 'thinking'.length,
  },
  {
    name: 'a user message newer than the last handled runs, from the phone',
    async after(id) {
      await sendMessage(phone, id, 'hello desktop');
    },
    runs: ['hello desktop'],
    bubbles: ['hello desktop'],
    logs: ['Message from mobile queued'],
    charCount: 'hello desktop'.length + 'ok'.length,
  },
  {
    name: 'a user message whose time equals the last handled one does not run; a newer one does',
    async before(id) {
      await writeAtTimes(id, [{ id: 'old', text: 'already handled', seconds: 2000 }]);
    },
    async after(id) {
      await writeAtTimes(id, [{ id: 'same', text: 'same second', seconds: 2000 }, { id: 'later', text: 'later', seconds: 2001 }]);
    },
    runs: ['later'],
  },
  {
    name: 'a divider shows its line, resets the counter and does not move the last handled time',
    async before(id) {
      await writeAtTimes(id, [{ id: 'q', text: 'question', seconds: 3000 }]);
    },
    async after(id) {
      await sendDivider(phone, id);
      await settle(() => expect(conversationLines(page, id, '.msg-divider')).toHaveLength(1));
    },
    runs: [],
    dividers: 1,
    charCount: 0,
  },
  {
    name: 'two messages written in one batch both run, oldest first',
    async after(id) {
      // The ids sort the other way round, so only the times give the order.
      await writeAtTimes(id, [{ id: 'zz-first', text: 'first', seconds: 4000 }, { id: 'aa-second', text: 'second', seconds: 4001 }]);
    },
    runs: ['first', 'second'],
  },
  {
    name: 'messages of one batch with the same time run in the order of their ids',
    async after(id) {
      await writeAtTimes(id, [{ id: 'm-2', text: 'two', seconds: 4500 }, { id: 'm-1', text: 'one', seconds: 4500 }]);
    },
    runs: ['one', 'two'],
  },
  {
    name: 'messages whose time is a number, a text or a map stop none of the good ones written with them',
    async after(id) {
      await writeAtTimes(id, [
        { id: 'good-1', text: 'first good', seconds: 4600 },
        ...BAD_TIMES,
        { id: 'good-2', text: 'second good', seconds: 4602 },
      ]);
      await settle(() => expect(promptsOf(id)).toEqual(['first good', 'second good']));
      // The bad ones stay among the newest 50 and come with every later snapshot.
      await sendMessage(phone, id, 'after them');
    },
    runs: ['first good', 'second good', 'after them'],
    bubbles: ['first good', 'second good', 'after them'],
  },
  {
    name: 'a first snapshot with messages whose time is not a timestamp draws and counts only the good ones',
    async before(id) {
      await writeAtTimes(id, [{ id: 'a', text: 'old request', seconds: 4700 }, ...BAD_TIMES]);
    },
    async after(id) {
      await writeAtTimes(id, [{ id: 'e', text: 'newer request', seconds: 4701 }]);
    },
    runs: ['newer request'],
    bubbles: ['old request', 'newer request'],
    charCount: ['old request', 'newer request', 'ok'].join('').length,
  },
  {
    name: 'messages stamped in the year 9999 and ten minutes ahead run once, and so does every prompt after them',
    async after(id) {
      await writeAtTimes(id, [{ id: 'far', text: 'stamped in 9999', time: LAST_SECOND }]);
      await settle(() => expect(promptsOf(id)).toEqual(['stamped in 9999']));
      await writeAtTimes(id, [{ id: 'fast', text: 'ten minutes ahead', time: Timestamp.fromMillis(Date.now() + 10 * 60_000) }]);
      await settle(() => expect(promptsOf(id)).toHaveLength(2));
      await sendMessage(phone, id, 'after them');
      await settle(() => expect(promptsOf(id)).toHaveLength(3));
      await sendMessage(phone, id, 'and the next');
    },
    runs: ['stamped in 9999', 'ten minutes ahead', 'after them', 'and the next'],
  },
  {
    name: 'a message stamped in the year 9999 before the start is history and hides no later prompt',
    async before(id) {
      await writeAtTimes(id, [{ id: 'far', text: 'stamped in 9999', time: LAST_SECOND }, { id: 'fast', text: 'ahead', time: Timestamp.fromMillis(Date.now() + 10 * 60_000) }]);
    },
    async after(id) {
      await sendMessage(phone, id, 'after it');
    },
    runs: ['after it'],
    bubbles: ['ahead', 'stamped in 9999', 'after it'],
  },
  {
    name: 'the phone repeating a text that this desktop has just written still runs',
    async after(id) {
      await page.ownWrites.writeOwnUserMessage(id, { type: 'text', text: 'deploy it' });
      await sendMessage(phone, id, 'deploy it');
    },
    runs: ['deploy it'],
  },
  {
    name: 'an attachment is downloaded, written to a temporary file, named in the prompt and removed from Storage as it runs',
    async after(id, row) {
      const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
      row.upload = await sendAttachment(phone, id, { fileName: 'photo.jpg', bytes, contentType: 'image/jpeg', text: 'what is this?' });
      row.bytes = bytes;
    },
    runs: [expect.stringMatching(new RegExp(`^${PREFIX}(.*/velmo-img-\\d+\\.jpg)\\n\\nwhat is this\\?$`))],
    bubbles: ['[📎 photo.jpg] what is this?'],
    logs: ['Image downloaded: photo.jpg'],
    async check(id, row) {
      const [prompt] = promptsOf(id);
      const localPath = prompt.slice(PREFIX.length).split('\n')[0];
      expect(new Uint8Array(readFileSync(localPath))).toEqual(row.bytes);
      // Removed once its run has started.
      await settle(() => expect(getBytes(ref(phone.storage, row.upload.storagePath))).rejects.toThrow(/not.found|does not exist/i));
    },
  },
  {
    name: 'an attachment that cannot be fetched is logged and not run',
    async after(id) {
      const batch = writeBatch(phone.db);
      batch.set(doc(phoneMessages(id), 'y'), {
        role: 'user', type: 'file', text: '', imageName: 'report.pdf', storagePath: `users/${phone.auth.currentUser.uid}/missing.pdf`, time: new Timestamp(5001, 0),
      });
      await batch.commit();
      await settle(() => expect(systemLogTexts(page, id).some((line) => line.startsWith('Image download failed: '))).toBe(true));
    },
    runs: [],
    bubbles: ['[📎 report.pdf]'],
  },
  {
    name: 'an image message whose storage path and name are not text runs as a plain text request',
    async after(id) {
      const batch = writeBatch(phone.db);
      batch.set(doc(phoneMessages(id), 'odd'), { role: 'user', type: 'image', text: 'see this', imageName: 42, storagePath: 7, time: new Timestamp(6100, 0) });
      await batch.commit();
    },
    runs: ['see this'],
    bubbles: ['see this'],
  },
  {
    name: 'an attachment whose name is not text is named "file"',
    async after(id) {
      const batch = writeBatch(phone.db);
      batch.set(doc(phoneMessages(id), 'odd'), {
        role: 'user', type: 'file', text: '', imageName: { a: 1 }, storagePath: `users/${phone.auth.currentUser.uid}/gone.bin`, time: new Timestamp(6200, 0),
      });
      await batch.commit();
      await settle(() => expect(systemLogTexts(page, id).some((line) => line.startsWith('Image download failed: '))).toBe(true));
    },
    runs: [],
    bubbles: ['[📎 file]'],
  },
  {
    name: 'an image message without a storage path runs as a plain text request',
    async after(id) {
      const batch = writeBatch(phone.db);
      batch.set(doc(phoneMessages(id), 'img'), { role: 'user', type: 'image', text: 'just text', imageName: 'a.png', time: new Timestamp(6000, 0) });
      await batch.commit();
    },
    runs: ['just text'],
    bubbles: ['just text'],
  },
];

beforeAll(async () => {
  page = await startPage({ claude });
  phone = connectPhone();
  await signIn(phone, page.email, page.password);
}, 60_000);

afterAll(async () => {
  await disconnectPhone(phone);
});

describe('the message listener decides', () => {
  for (const row of decisions) {
    it(row.name, async () => {
      const id = await addProject(page, row.name.slice(0, 30));
      await row.before?.(id, row);
      const stop = await listen(id);
      await row.after(id, row);
      await settle(() => expect(promptsOf(id)).toEqual(row.runs));
      await quietly();
      expect(promptsOf(id)).toEqual(row.runs);
      const expectedPermission = row.runs.map(() => true);
      expect(claude.calls.filter((call) => call.args.projectId === id).map((call) => call.args.permissionMode)).toEqual(expectedPermission);
      if (row.bubbles) expect(conversationLines(page, id, '.msg-user')).toEqual(row.bubbles);
      if (row.assistants) expect(conversationLines(page, id, '.msg-assistant').map((text) => text.trim())).toEqual(row.assistants);
      if (row.dividers !== undefined) expect(conversationLines(page, id, '.msg-divider')).toHaveLength(row.dividers);
      for (const line of row.logs ?? []) expect(systemLogTexts(page, id)).toContain(line);
      if (row.charCount !== undefined) {
        await settle(() => expect(page.state.tabStates.get(id).charCount).toBe(row.charCount));
        await settle(async () => expect((await getDoc(doc(phone.db, 'projects', id))).data().charCount).toBe(row.charCount));
      }
      await row.check?.(id, row);
      stop();
    }, 60_000);
  }
});

describe('trimming the conversation', () => {
  it('after a run in a long conversation keeps the status message of the run queued behind it', async () => {
    const id = await addProject(page, 'trim behind a run');
    const old = Array.from({ length: 55 }, (_, n) => ({ id: `old-${String(n).padStart(2, '0')}`, text: `${n}`, seconds: 12000 + n }));
    await writeAtTimes(id, old);
    const stop = await listen(id);
    let release;
    held.set('second of two', new Promise((resolve) => { release = resolve; }));
    const now = Date.now();
    await writeAtTimes(id, [
      { id: 'p-1', text: 'first of two', time: Timestamp.fromMillis(now) },
      { id: 'p-2', text: 'second of two', time: Timestamp.fromMillis(now + 1) },
    ]);
    await settle(() => expect(promptsOf(id)).toEqual(['first of two', 'second of two']));
    // The first run's trim has gone through once no more than the newest 50 and the second
    // run's status message are left.
    const stored = async () => (await getDocs(phoneMessages(id))).docs.map((message) => message.data());
    await settle(async () => expect((await stored()).length).toBeLessThanOrEqual(51));
    expect((await stored()).filter((message) => message.role === 'status')).toHaveLength(1);
    release();
    await settle(async () => expect((await stored()).filter((message) => message.role === 'assistant')).toHaveLength(2));
    stop();
  }, 60_000);

  it('after 50 messages whose time is a text, a map or a list, the next phone prompt runs', async () => {
    const id = await addProject(page, 'bad times fill the window');
    const kinds = [(n) => `later ${n}`, (n) => ({ at: n }), (n) => [n]];
    await writeAtTimes(id, Array.from({ length: 50 }, (_, n) => ({ id: `bad-${String(n).padStart(2, '0')}`, text: `bad ${n}`, time: kinds[n % 3](n) })));
    const stop = await listen(id);
    await sendMessage(phone, id, 'after the bad times');
    await settle(() => expect(promptsOf(id)).toEqual(['after the bad times']));
    // The trim after the answer takes the messages without a usable time first.
    const texts = async () => (await getDocs(phoneMessages(id))).docs.map((message) => message.data().text);
    await settle(async () => expect((await texts()).filter((text) => !text.startsWith('bad')).sort()).toEqual(['after the bad times', 'ok']));
    await settle(async () => expect(await texts()).toHaveLength(50));
    stop();
  }, 60_000);

  it('with fifty messages stamped far ahead of the clock, runs the next prompts and keeps the recent messages, a running run\'s status among them', async () => {
    const id = await addProject(page, 'far ahead fill the window');
    const old = Array.from({ length: 5 }, (_, n) => ({ id: `old-${n}`, text: `old ${n}`, seconds: 13000 + n }));
    const ahead = Array.from({ length: 50 }, (_, n) => ({ id: `ahead-${String(n).padStart(2, '0')}`, text: `ahead ${n}`, seconds: LAST_SECOND.seconds - n }));
    await writeAtTimes(id, [...old, ...ahead]);
    const stop = await listen(id);
    let release;
    held.set('second prompt', new Promise((resolve) => { release = resolve; }));
    await sendMessage(phone, id, 'first prompt');
    await sendMessage(phone, id, 'second prompt');
    await settle(() => expect(promptsOf(id)).toEqual(['first prompt', 'second prompt']));
    const stored = async () => (await getDocs(phoneMessages(id))).docs.map((message) => ({ id: message.id, ...message.data() }));
    // The first run's trim has gone through: the oldest real messages went, then the oldest seen
    // of those stamped ahead; the second run's status message stays.
    await settle(async () => expect((await stored()).filter((message) => message.id.startsWith('old-'))).toEqual([]));
    const recent = (messages) => messages.filter((message) => !message.id.startsWith('ahead-')).map((message) => message.text ?? message.role).sort();
    expect(recent(await stored())).toEqual(['Claude is thinking... You\'ll be notified when done.', 'first prompt', 'ok', 'second prompt'].sort());
    release();
    await settle(async () => expect(recent(await stored())).toEqual(['first prompt', 'ok', 'ok', 'second prompt'].sort()));
    await settle(async () => expect(await stored()).toHaveLength(50));
    await sendMessage(phone, id, 'third prompt');
    await settle(() => expect(promptsOf(id)).toEqual(['first prompt', 'second prompt', 'third prompt']));
    stop();
  }, 90_000);

  it('keeps the newest 50 and takes messages whose time is not a timestamp as the oldest', async () => {
    const id = await addProject(page, 'trim bad times');
    const good = Array.from({ length: 50 }, (_, n) => ({ id: `good-${String(n).padStart(2, '0')}`, text: `${n}`, seconds: 11000 + n }));
    await writeAtTimes(id, [...good, { id: 'bad-number', text: 'x', time: 5 }, { id: 'bad-text', text: 'y', time: 'later' }]);
    const { trimOldMessages } = await import('../../web/requests/messages.js');
    await trimOldMessages(id);
    const left = (await getDocs(phoneMessages(id))).docs.map((message) => message.id).sort();
    expect(left).toEqual(good.map((message) => message.id));
  }, 60_000);
});

describe('a listener that replaces an earlier one', () => {
  it('goes on from where the earlier one stopped: runs what was written meanwhile, oldest first, draws nothing again, and passes over the page\'s own writes', async () => {
    const id = await addProject(page, 'reconnect');
    await writeAtTimes(id, [{ id: 'h', text: 'history', seconds: 7000 }]);
    const stopFirst = await listen(id);
    await sendMessage(phone, id, 'before the outage');
    await settle(() => expect(promptsOf(id)).toEqual(['before the outage']));
    await settle(() => expect(page.runs.runningProjects.has(id)).toBe(false));
    stopFirst();

    await page.ownWrites.writeOwnUserMessage(id, { type: 'text', text: 'typed on this desktop' });
    await sendMessage(phone, id, 'during the outage 1');
    await sendMessage(phone, id, 'during the outage 2');
    const bubblesBefore = conversationLines(page, id, '.msg-user');

    const stopSecond = page.listener.listenToProject(id);
    await settle(() => expect(promptsOf(id)).toEqual(['before the outage', 'during the outage 1', 'during the outage 2']));
    await quietly();
    expect(promptsOf(id)).toHaveLength(3);
    expect(conversationLines(page, id, '.msg-user')).toEqual([...bubblesBefore, 'during the outage 1', 'during the outage 2']);
    stopSecond();
  }, 60_000);

  it('a first listener that starts while the page is offline takes the history from the server and runs none of it', async () => {
    const id = await addProject(page, 'offline start');
    await writeAtTimes(id, [{ id: 'h', text: 'old request', seconds: 9000 }]);
    const { disableNetwork, enableNetwork } = await import('firebase/firestore');
    await disableNetwork(page.firebase.db);
    let stop;
    try {
      stop = page.listener.listenToProject(id);
      await quietly();
    } finally {
      await enableNetwork(page.firebase.db);
    }
    await settle(() => expect(conversationLines(page, id, '.msg-user')).toEqual(['old request']));
    await sendMessage(phone, id, 'new request');
    await settle(() => expect(promptsOf(id)).toEqual(['new request']));
    stop();
  }, 60_000);

  it('a first listener started with the time the desktop registered runs what the phone wrote after it, also when that comes with the first snapshot', async () => {
    const id = await addProject(page, 'written while starting');
    const beforeId = await sendMessage(phone, id, 'written before the registration');
    const registeredAt = (await getDoc(doc(phoneMessages(id), beforeId))).data().time;
    const { disableNetwork, enableNetwork } = await import('firebase/firestore');
    await disableNetwork(page.firebase.db);
    let stop;
    try {
      stop = page.listener.listenToProject(id, { lastProcessed: registeredAt, seen: new Map(), waiting: new Set() });
      await quietly();
      await sendMessage(phone, id, 'written before the first snapshot');
    } finally {
      await enableNetwork(page.firebase.db);
    }
    await settle(() => expect(promptsOf(id)).toEqual(['written before the first snapshot']));
    await quietly();
    expect(promptsOf(id)).toEqual(['written before the first snapshot']);
    expect(conversationLines(page, id, '.msg-user')).toEqual(['written before the registration', 'written before the first snapshot']);
    stop();
  }, 60_000);

  it('goes on from where the earlier one stopped while a message whose time is a text is among the newest', async () => {
    const id = await addProject(page, 'reconnect past a bad time');
    await writeAtTimes(id, [{ id: 'h', text: 'history', seconds: 7500 }]);
    const stopFirst = await listen(id);
    await writeAtTimes(id, [{ id: 'bad', text: 'text time', time: 'now' }]);
    await quietly();
    stopFirst();
    await sendMessage(phone, id, 'during the outage');
    const stopSecond = page.listener.listenToProject(id);
    await settle(() => expect(promptsOf(id)).toEqual(['during the outage']));
    stopSecond();
  }, 60_000);

    // Put last: it signs the page out for a moment.
  it('after an error it logs, starts again 3 s later from where it was, and the caller\'s handle stops the new one', async () => {
    const id = await addProject(page, 'error restart');
    await writeAtTimes(id, [{ id: 'h', text: 'history', seconds: 8000 }]);
    const stop = await listen(id);
    const { signOut, signInWithEmailAndPassword } = await import('firebase/auth');
    // Signed out, the rules refuse the conversation and the listener dies.
    await signOut(page.firebase.auth);
    await settle(() => expect(systemLogTexts(page, id).some((line) => line.startsWith('⚠️ Message listener error: '))).toBe(true));
    await signInWithEmailAndPassword(page.firebase.auth, page.email, page.password);
    await settle(() => expect(systemLogTexts(page, id)).toContain('Watching: error restart'), 6000);
    await sendMessage(phone, id, 'after the restart');
    await settle(() => expect(promptsOf(id)).toEqual(['after the restart']));
    expect(conversationLines(page, id, '.msg-user')).toEqual(['history', 'after the restart']);
    stop();
    const logsAtStop = systemLogTexts(page, id).length;
    await sendMessage(phone, id, 'after the stop');
    await quietly();
    expect(promptsOf(id)).toEqual(['after the restart']);
    expect(systemLogTexts(page, id).slice(logsAtStop).filter((line) => !/^(Model|Error)/.test(line))).toEqual([]);
  }, 60_000);
});

describe('a clock ahead on this desktop', () => {
  it('goes by the server\'s clock: a phone five minutes fast hides no later prompt from a desktop ten minutes fast', async () => {
    const id = await addProject(page, 'desktop clock ahead');
    const realNow = Date.now.bind(Date);
    const fast = vi.spyOn(Date, 'now').mockImplementation(() => realNow() + 10 * 60_000);
    try {
      await page.desktop.ensureDesktopId();
      await page.desktop.registerDesktop(page.user.uid);
      const stop = await listen(id);
      await writeAtTimes(id, [{ id: 'fast-phone', text: 'five minutes fast', time: Timestamp.fromMillis(realNow() + 5 * 60_000) }]);
      await settle(() => expect(promptsOf(id)).toEqual(['five minutes fast']));
      await sendMessage(phone, id, 'on time');
      await settle(() => expect(promptsOf(id)).toEqual(['five minutes fast', 'on time']));
      stop();
    } finally {
      fast.mockRestore();
      // The page learns the server's clock anew, for whatever runs after.
      await page.desktop.registerDesktop(page.user.uid);
    }
  }, 60_000);
});
