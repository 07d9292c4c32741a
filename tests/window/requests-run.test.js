// Runs of requests in the real program: the phone simulator writes requests, the program runs
// them through a scripted stand-in for Claude Code (the fake `claude` of the native tests, picked
// per prompt from the project folder) and writes progress and answers back to the emulators.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, deleteDoc, doc, getDoc, writeBatch, collection } from 'firebase/firestore/lite';
import { disconnectPhone, followConversation, requestStop, sendMessage, readMessages } from '../../tools/phone/phone.js';
import { WindowSession, processAlive } from './harness.js';
import {
  createProject, homeWithScriptedClaude, phoneWithVerifiedAccount, pollConversation, projectLogs, scratchFolder,
  signInDesktop,
  messagesAfter as after,
} from './desktop-support.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Lines of the fake program's script; `out` unescapes backslashes, so they are doubled.
const out = (object) => `out ${JSON.stringify(object).replaceAll('\\', '\\\\')}`;
const init = (sessionId) => out({ type: 'system', subtype: 'init', model: 'claude-fake', session_id: sessionId });
const text = (content) => out({ type: 'assistant', message: { content: [{ type: 'text', text: content }] } });
const tool = (name, input) => out({ type: 'assistant', message: { content: [{ type: 'tool_use', name, input }] } });
const result = (answer, isError = false) => out({ type: 'result', is_error: isError, result: answer });

const session = new WindowSession();
const projects = {};
let account;
let phone;

// Each project folder holds the scripts of its prompts: the request text names the script.
function projectFolder(name, scripts) {
  const folder = scratchFolder(`velmo-run-${name}-`);
  mkdirSync(path.join(folder, '.scripts'));
  for (const [prompt, lines] of Object.entries(scripts(folder))) {
    writeFileSync(path.join(folder, '.scripts', prompt), `${lines.join('\n')}\n`);
  }
  return folder;
}

const TODOS_OPEN = [{ content: 'read', status: 'in_progress', priority: 'high' }, { content: 'test', status: 'pending', priority: 'low' }];
const TODOS_DONE = TODOS_OPEN.map((item) => ({ ...item, status: 'completed' }));

const SCRIPTS = {
  status: (folder) => ({
    status: [
      `record ${folder}/status.json`,
      init('sess-status'),
      tool('TodoWrite', { todos: TODOS_OPEN }),
      text('## Reading the **sources**\nfirst the config'),
      tool('Read', { file_path: `${folder}/a.js` }),
      'sleep 30',
      tool('Read', { file_path: `${folder}/b.js` }),
      'sleep 30',
      tool('Read', { file_path: `${folder}/c.js` }),
      'sleep 1500',
      tool('Bash', { command: 'npm test' }),
      'sleep 1500',
      tool('TodoWrite', { todos: TODOS_DONE }),
      text('All done.'),
      result('  All done.  '),
    ],
  }),
  trim: () => ({ trim: [init('sess-trim'), result('trimmed')] }),
  failing: () => ({ failing: [init('sess-failing'), result('quota exceeded', true), 'exit 1'] }),
  serialA: (folder) => ({
    A1: [`record ${folder}/A1.json`, `wait-for ${folder}/release-A1`, result('a1')],
    A2: [`record ${folder}/A2.json`, result('a2')],
  }),
  serialB: (folder) => ({ B1: [`record ${folder}/B1.json`, `wait-for ${folder}/release-B1`, result('b1')] }),
  keptQueue: (folder) => heldPair(folder),
  deletedQueue: (folder) => heldPair(folder),
  stop: (folder) => ({ slow: [init('sess-slow'), `record ${folder}/slow.json`, 'hang'] }),
  stale: () => ({ quick: [init('sess-quick'), 'sleep 300', result('quick done')] }),
  malformed: () => ({ 'good-one': [result('first good answer')], 'good-two': [result('second good answer')] }),
};

// Two prompts whose runs each wait for a release file in the project folder.
function heldPair(folder) {
  const held = (prompt) => [`record ${folder}/${prompt}.json`, `wait-for ${folder}/release-${prompt}`, result(`${prompt} done`)];
  return { first: held('first'), second: held('second') };
}

// The project document's states, read by the phone every 100 ms until stop() or until the
// project is deleted (the rules then refuse the read).
function watchProject(projectId) {
  const seen = [];
  let polling = true;
  (async () => {
    while (polling) {
      const read = await getDoc(doc(phone.db, 'projects', projectId)).catch(() => null);
      if (!read) return;
      seen.push(read.data());
      await sleep(100);
    }
  })();
  return { seen, stop: () => { polling = false; } };
}

const project = (name) => projects[name];
const storedConversation = (projectId, decide, timeoutMs) => pollConversation(phone, projectId, decide, timeoutMs);
const settledReply = (projectId, requestId) => storedConversation(projectId, (messages) => {
  const later = after(messages, requestId);
  const reply = later.find((m) => m.role === 'assistant' || m.role === 'error');
  return reply && !later.some((m) => m.role === 'status') ? { reply, messages } : undefined;
});
const readProject = async (projectId) => (await getDoc(doc(phone.db, 'projects', projectId))).data();

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  phone = account.phone;
  for (const [name, scripts] of Object.entries(SCRIPTS)) {
    const folder = projectFolder(name, scripts);
    projects[name] = { name, folder, id: await createProject(phone, name, folder) };
  }
  // 60 older messages, so that the run has to trim the conversation to its newest 50.
  const seed = writeBatch(phone.db);
  for (let n = 0; n < 60; n += 1) {
    seed.set(doc(collection(phone.db, 'projects', project('trim').id, 'messages'), `seed-${String(n).padStart(2, '0')}`), {
      role: n % 2 === 0 ? 'user' : 'assistant', type: 'text', text: `old ${n}`, time: new Timestamp(1_000_000 + n, 0),
    });
  }
  await seed.commit();
  for (const entry of Object.values(projects)) entry.document = watchProject(entry.id);
  // The status message's progress is followed live; that run is the first on its conversation.
  project('status').conversation = followConversation(phone, project('status').id);
  const home = homeWithScriptedClaude();
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, Object.keys(projects));
  // Each listener has taken its first snapshot (the history) once it has written the counter.
  for (const entry of Object.values(projects)) {
    await session.waitFor(() => entry.document.seen.some((state) => typeof state?.charCount === 'number'));
  }
}, 180_000);

// The program leaves its Claude Code children running when it ends; a failed test must not leave
// a waiting stand-in behind.
function releaseStandIns() {
  for (const name of ['serialA', 'serialB']) {
    const { folder } = projects[name] ?? {};
    if (folder) for (const prompt of ['A1', 'B1']) writeFileSync(`${folder}/release-${prompt}`, '');
  }
  for (const name of ['keptQueue', 'deletedQueue']) {
    const { folder } = projects[name] ?? {};
    if (folder) for (const prompt of ['first', 'second']) writeFileSync(`${folder}/release-${prompt}`, '');
  }
  const slow = projects.stop && `${projects.stop.folder}/slow.json`;
  if (slow && existsSync(slow)) {
    const { pid } = JSON.parse(readFileSync(slow, 'utf8'));
    if (processAlive(pid)) process.kill(pid, 'SIGKILL');
  }
}

afterAll(async () => {
  for (const entry of Object.values(projects)) {
    entry.conversation?.stop();
    entry.document?.stop();
  }
  releaseStandIns();
  await session.stop();
  if (phone) await disconnectPhone(phone);
});

describe('a request from the phone', () => {
  it('keeps a status message with steps and todos, written in gathered updates, then answers', async () => {
    const { id, folder, conversation, document: projectDoc } = project('status');
    const states = [];
    const requestId = await sendMessage(phone, id, 'status');
    const answer = await conversation.waitFor((messages) => {
      for (const status of messages.filter((m) => m.role === 'status')) {
        const state = { steps: status.steps, todos: status.todos ?? null };
        if (JSON.stringify(states.at(-1)) !== JSON.stringify(state)) states.push(state);
      }
      return after(messages, requestId).find((m) => m.role === 'assistant');
    }, { timeoutMs: 30_000 });

    expect(answer).toMatchObject({ role: 'assistant', type: 'text', text: 'All done.', model: '' });
    const open = (title) => ({ text: title, done: false });
    const done = (title) => ({ text: title, done: true });
    const burst = [done('Reading the sources'), done(`Read ${folder}/b.js`), open(`Read ${folder}/c.js`)];
    const expected = [
      { steps: [], todos: null },
      { steps: burst, todos: TODOS_OPEN },
      { steps: [...burst.slice(0, 2), done(`Read ${folder}/c.js`), open('Bash npm test')], todos: TODOS_OPEN },
      { steps: [...burst.slice(0, 2), done(`Read ${folder}/c.js`), done('Bash npm test')], todos: TODOS_DONE },
    ];
    // Steps that came within 500 ms of each other reach the phone together, never one by one.
    for (const state of states) expect(expected).toContainEqual(state);
    expect(states).toEqual(expect.arrayContaining(expected.slice(1)));
    await storedConversation(id, (messages) => (after(messages, requestId).some((m) => m.role === 'status') ? undefined : true));

    // The flags and the counter are written without waiting, after the answer.
    await session.waitFor(async () => (await readProject(id)).processing === false);
    expect(await readProject(id)).toMatchObject({ sessionId: 'sess-status', charCount: 'status'.length + 'All done.'.length });
    expect(projectDoc.seen.some((state) => state.processing === true)).toBe(true);
    const run = JSON.parse(readFileSync(`${folder}/status.json`, 'utf8'));
    expect(run.cwd).toBe(folder);
    expect(run.argv).toContain('--dangerously-skip-permissions');
    expect(run.argv).not.toContain('--model');
    const systemPrompt = run.argv[run.argv.indexOf('--system-prompt') + 1];
    expect(systemPrompt).toContain('You are receiving commands from a mobile device.');
    expect(run.stdin).toBe('status');
    expect(await projectLogs(session, id)).toEqual(expect.arrayContaining(['Message from mobile queued', 'Model: claude-fake']));
  }, 60_000);

  it('trims the conversation to its newest 50 messages after the answer', async () => {
    const { id } = project('trim');
    const requestId = await sendMessage(phone, id, 'trim');
    const { reply: answer } = await settledReply(id, requestId);
    expect(answer.text).toBe('trimmed');
    const kept = await storedConversation(id, (messages) => (messages.length === 50 ? messages : undefined));
    const seeds = Array.from({ length: 48 }, (_, n) => `seed-${String(n + 12).padStart(2, '0')}`);
    expect(kept.map((message) => message.id)).toEqual([...seeds, requestId, answer.id]);
    // The first snapshot counts the 50 newest messages.
    const history = Array.from({ length: 50 }, (_, n) => `old ${n + 10}`.length).reduce((sum, length) => sum + length, 0);
    expect((await readProject(id)).charCount).toBe(history + 'trim'.length + 'trimmed'.length);
  }, 60_000);

  it('writes an error message for a failed result', async () => {
    const { id } = project('failing');
    const requestId = await sendMessage(phone, id, 'failing');
    const { reply, messages } = await settledReply(id, requestId);
    expect(reply).toMatchObject({ role: 'error', type: 'text', text: 'Error: quota exceeded' });
    expect(after(messages, requestId).map((m) => m.role)).toEqual(['error']);
    expect(await projectLogs(session, id)).toEqual(expect.arrayContaining(['Claude error: quota exceeded', 'Error: quota exceeded']));
    await session.waitFor(async () => (await readProject(id)).processing === false);
  }, 60_000);
});

describe('a stored message whose time is not a timestamp', () => {
  it('stops neither of the good messages written in the same commit', async () => {
    const { id } = project('malformed');
    const messages = collection(phone.db, 'projects', id, 'messages');
    const now = Date.now();
    const batch = writeBatch(phone.db);
    batch.set(doc(messages), { role: 'user', type: 'text', text: 'good-one', time: Timestamp.fromMillis(now) });
    batch.set(doc(messages), { role: 'user', type: 'text', text: 'bad-time', time: 5 });
    batch.set(doc(messages), { role: 'user', type: 'text', text: 'good-two', time: Timestamp.fromMillis(now + 1) });
    await batch.commit();
    const answers = await storedConversation(id, (stored) => {
      const texts = stored.filter((m) => m.role === 'assistant').map((m) => m.text);
      return texts.length === 2 ? texts : undefined;
    });
    expect(answers).toEqual(['first good answer', 'second good answer']);
  });
});

describe('queues', () => {
  it('runs two requests of one project one after the other while another project runs beside them', async () => {
    const a = project('serialA');
    const b = project('serialB');
    const firstA = await sendMessage(phone, a.id, 'A1');
    const secondA = await sendMessage(phone, a.id, 'A2');
    const firstB = await sendMessage(phone, b.id, 'B1');
    await session.waitFor(() => existsSync(`${a.folder}/A1.json`) && existsSync(`${b.folder}/B1.json`), { timeoutMs: 30_000 });
    await sleep(1500);
    expect(existsSync(`${a.folder}/A2.json`)).toBe(false);
    writeFileSync(`${a.folder}/release-A1`, '');
    const messages = await storedConversation(a.id, (stored) => (
      stored.some((m) => m.text === 'a2') && !stored.some((m) => m.role === 'status') ? stored : undefined));
    expect(after(messages, firstA).find((m) => m.id === secondA)).toBeDefined();
    const replies = after(messages, firstA).filter((m) => m.role !== 'user');
    expect(replies.map((m) => [m.role, m.text])).toEqual([['assistant', 'a1'], ['assistant', 'a2']]);
    writeFileSync(`${b.folder}/release-B1`, '');
    expect((await settledReply(b.id, firstB)).reply.text).toBe('b1');
  }, 90_000);
});

describe('a request queued behind a run', () => {
  const badge = () => session.execute('return document.getElementById("listener-text").textContent');
  // Each run's end is seen in the page as its completion notification ("Task completed: {name}",
  // "Unknown" for a project the page no longer knows), with the window made to look hidden.
  async function recordRunEnds() {
    await session.execute(`
      window.realNotification = window.Notification;
      window.runEnds = [];
      window.Notification = class { static permission = 'granted'; constructor(title, options) { window.runEnds.push(options.body); } };
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });`);
    return {
      waitFor: (body, count = 1) => session.waitFor(async () => (
        (await session.execute('return window.runEnds')).filter((seen) => seen === body).length === count), { timeoutMs: 30_000 }),
      stop: () => session.execute('window.Notification = window.realNotification; delete document.visibilityState;'),
    };
  }

  async function queueTwo({ id, folder }) {
    await sendMessage(phone, id, 'first');
    await session.waitFor(() => existsSync(`${folder}/first.json`), { timeoutMs: 30_000 });
    await sendMessage(phone, id, 'second');
    await session.waitFor(async () => (await projectLogs(session, id)).filter((line) => line === 'Message from mobile queued').length === 2);
  }

  it('never starts once its project is deleted, where the same queue of a kept project goes on', async () => {
    const kept = project('keptQueue');
    const gone = project('deletedQueue');
    const runEnds = await recordRunEnds();
    try {
      // The control: the queued request starts once the run before it has ended.
      await queueTwo(kept);
      writeFileSync(`${kept.folder}/release-first`, '');
      await runEnds.waitFor('Task completed: keptQueue');
      await session.waitFor(() => existsSync(`${kept.folder}/second.json`), { timeoutMs: 30_000 });

      await queueTwo(gone);
      await deleteDoc(doc(phone.db, 'projects', gone.id));
      await session.waitFor(async () => !(await session.execute('return Boolean(document.getElementById("conv-" + arguments[0]))', gone.id)));
      writeFileSync(`${kept.folder}/release-second`, '');
      await runEnds.waitFor('Task completed: keptQueue', 2);
      writeFileSync(`${gone.folder}/release-first`, '');
      // The queue takes its next request in the same turn as the run before it ends, and a
      // starting run shows "Processing..." at once; no write of the deleted project changes it.
      await runEnds.waitFor('Task completed: Unknown');
      expect(await badge()).toMatch(/^Listening/);
      await sleep(1000);
      expect(existsSync(`${gone.folder}/second.json`)).toBe(false);
    } finally {
      await runEnds.stop();
    }
  }, 120_000);
});

describe('stopping', () => {
  it('stops the run when the phone asks: logged, no error message, status removed, flag reset', async () => {
    const { id, folder } = project('stop');
    const requestId = await sendMessage(phone, id, 'slow');
    await session.waitFor(() => existsSync(`${folder}/slow.json`), { timeoutMs: 30_000 });
    await storedConversation(id, (messages) => after(messages, requestId).find((m) => m.role === 'status'));
    const { pid } = JSON.parse(readFileSync(`${folder}/slow.json`, 'utf8'));
    await requestStop(phone, id);
    await session.waitFor(async () => (await projectLogs(session, id)).includes('Task stopped by user'), { timeoutMs: 30_000 });
    await session.waitFor(async () => {
      const stored = await readProject(id);
      return stored.processing === false && stored.stopRequested === false;
    });
    await sleep(1000);
    expect(after(await readMessages(phone, id), requestId)).toEqual([]);
    expect(processAlive(pid)).toBe(false);
    expect(await projectLogs(session, id)).not.toEqual(expect.arrayContaining([expect.stringMatching(/^Error: /)]));
  }, 60_000);

  it('does not stop the next run for a stop request left over from before it', async () => {
    const { id } = project('stale');
    await requestStop(phone, id);
    const requestId = await sendMessage(phone, id, 'quick');
    expect((await settledReply(id, requestId)).reply.text).toBe('quick done');
    await session.waitFor(async () => (await readProject(id)).stopRequested === false);
    expect(await projectLogs(session, id)).not.toContain('Task stopped by user');
  }, 60_000);
});
