// The whole road of a request: the phone simulator writes a prompt, the real program (signed in
// through its window) runs it with the real Claude Code program in the project's folder against a
// local stand-in for Anthropic's Messages API, and the phone sees the progress and the answer;
// then a stop request from the phone ends a second, slow run, and a stop from the phone or the
// window ends the process of a Bash tool call with it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { doc, getDoc } from 'firebase/firestore/lite';
import { disconnectPhone, followConversation, readMessages, requestStop, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession, processAlive } from './harness.js';
import {
  createProject, phoneWithVerifiedAccount, pollConversation, projectLogs, realClaudeCode, scratchFolder, signInDesktop,
  startFakeApi,
  messagesAfter as after,
} from './desktop-support.js';

const session = new WindowSession();
let api;
let account;
let phone;
let projectId;
let folder;
let conversation;

const readProject = async () => (await getDoc(doc(phone.db, 'projects', projectId))).data();

beforeAll(async () => {
  api = await startFakeApi();
  account = await phoneWithVerifiedAccount();
  phone = account.phone;
  folder = scratchFolder('velmo-bridge-project-');
  projectId = await createProject(phone, 'Bridge', folder);
  conversation = followConversation(phone, projectId);
  await session.start(realClaudeCode(api));
  await signInDesktop(session, account, ['Bridge']);
  // The listener has taken the (empty) history once it has written the counter.
  await session.waitFor(async () => typeof (await readProject()).charCount === 'number');
}, 180_000);

// The program leaves its Claude Code children running when it ends; after a failed stop the slow
// run would stay. Those are the processes working in the project's folder.
function endRunsInProjectFolder() {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/cwd`) === folder) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone already, or not ours to read
    }
  }
}

afterAll(async () => {
  conversation?.stop();
  if (folder) endRunsInProjectFolder();
  await session.stop();
  api?.child.kill('SIGTERM');
  if (phone) await disconnectPhone(phone);
});

// The id of the process whose command line is exactly `words`, or null.
function processRunning(words) {
  const wanted = words.map((word) => `${word}\0`).join('');
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8') === wanted) return Number(pid);
    } catch {
      // gone already
    }
  }
  return null;
}

async function stopFromTheWindow() {
  const input = await session.find('#prompt-input');
  await session.click(input);
  await session.type(input, '\uE00C');
  await session.waitFor(() => session.execute('return document.getElementById("dialog-overlay").classList.contains("open")'));
  await session.click(await session.find('#dialog-actions button:nth-child(2)'));
}

describe('the bridge end to end', () => {
  it('runs the phone\'s prompt through Claude Code: status with steps and todos, the file, then the answer', async () => {
    const target = path.join(folder, 'notes.txt');
    const statuses = [];
    const requestId = await sendMessage(phone, projectId, `PLAN_AND_WRITE ${target} written through the bridge`);
    const answer = await conversation.waitFor((messages) => {
      statuses.push(...after(messages, requestId).filter((m) => m.role === 'status'));
      return after(messages, requestId).find((m) => m.role === 'assistant' || m.role === 'error');
    }, { timeoutMs: 90_000 });

    expect(answer).toMatchObject({ role: 'assistant', text: `All set: wrote ${target}`, model: '' });
    expect(readFileSync(target, 'utf8')).toBe('written through the bridge');
    expect(statuses.length).toBeGreaterThan(0);
    expect(statuses[0].text).toBe("Claude is thinking... You'll be notified when done.");
    const withSteps = statuses.filter((status) => status.steps?.length > 0);
    expect(withSteps.at(-1).steps).toContainEqual({ text: 'Writing the file.', done: expect.any(Boolean) });
    expect(withSteps.at(-1).todos.map((todo) => [todo.content, todo.status])).toEqual([
      ['Plan the file', 'completed'], ['Write the file', 'in_progress'],
    ]);
    await pollConversation(phone, projectId, (messages) => (after(messages, requestId).some((m) => m.role === 'status') ? undefined : true));
    await session.waitFor(async () => (await readProject()).processing === false);
    expect((await readProject()).sessionId).toMatch(/\S/);
  }, 120_000);

  it('ends a second, slow run when the phone asks it to stop', async () => {
    const modelLines = async () => (await projectLogs(session, projectId)).filter((line) => line.startsWith('Model: ')).length;
    const runsBefore = await modelLines();
    const requestId = await sendMessage(phone, projectId, 'STALL');
    await pollConversation(phone, projectId, (messages) => after(messages, requestId).find((m) => m.role === 'status'), 60_000);
    // Claude Code has started and reported its session: its process is registered.
    await session.waitFor(async () => (await modelLines()) > runsBefore, { timeoutMs: 60_000 });
    await requestStop(phone, projectId);
    await session.waitFor(async () => (await projectLogs(session, projectId)).includes('Task stopped by user'), { timeoutMs: 60_000 });
    await session.waitFor(async () => {
      const stored = await readProject();
      return stored.processing === false && stored.stopRequested === false;
    });
    const later = after(await readMessages(phone, projectId), requestId);
    expect(later).toEqual([]);
    expect(existsSync(path.join(folder, 'notes.txt'))).toBe(true);
  }, 120_000);

  // Claude Code runs its Bash tool in a session of its own: a stop that ended Claude Code alone
  // left the tool's process running.
  const bashStops = [
    { tool: 'BASH', stop: 'phone' }, { tool: 'BASH_BACKGROUND', stop: 'phone' },
    { tool: 'BASH', stop: 'window' }, { tool: 'BASH_BACKGROUND', stop: 'window' },
  ];
  bashStops.forEach(({ tool, stop }, index) => {
    it(`ends the process of a ${tool === 'BASH' ? 'foreground' : 'background'} Bash tool call when the ${stop} stops the run`, async () => {
      const seconds = String(4000 + (process.pid % 4000) + index);
      const requestId = await sendMessage(phone, projectId, `${tool} sleep ${seconds}`);
      let pid = null;
      await session.waitFor(() => (pid = processRunning(['sleep', seconds])) !== null, { timeoutMs: 60_000 });
      if (tool === 'BASH_BACKGROUND') {
        // The run goes on after the tool's answer, with the command still running.
        await session.waitFor(() => readFileSync(api.log, 'utf8').includes(`sleep ${seconds}`) && readFileSync(api.log, 'utf8').split('\n').filter(Boolean).at(-1).includes('tool_result'), { timeoutMs: 60_000 });
      }
      expect(processAlive(pid)).toBe(true);
      const stoppedAt = Date.now();
      if (stop === 'phone') await requestStop(phone, projectId);
      else await stopFromTheWindow();
      await session.waitFor(() => !processAlive(pid), { timeoutMs: 10_000 });
      console.log(`${tool}, stopped from the ${stop}: sleep ${seconds} ended ${Date.now() - stoppedAt} ms after the stop was asked for`);
      await session.waitFor(async () => (await readProject()).processing === false, { timeoutMs: 30_000 });
      expect(after(await readMessages(phone, projectId), requestId).filter((m) => m.role === 'error')).toEqual([]);
    }, 120_000);
  });
});
