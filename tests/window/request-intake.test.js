// What the phone's prompts meet in the real program before they run: a message stamped ahead of
// the clock, and a damaged record of what the page had handled, found in the window's session
// storage after a reload. Neither keeps the next prompts from being answered. Claude Code is the
// native tests' fake one, answering every prompt with "ok".
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Timestamp, collection, doc, getDoc, setDoc } from 'firebase/firestore/lite';
import { disconnectPhone, sendMessage } from '../../tools/phone/phone.js';
import { WindowSession, executable } from './harness.js';
import {
  createProject, homeWithClaude, phoneWithVerifiedAccount, pollConversation, scratchFolder, signInDesktop, writeExecutable,
} from './desktop-support.js';

const FAKE_CLAUDE = path.resolve(executable, '../../../tests/native/runner/fake_claude');
const session = new WindowSession();
let account;
let folder;
const projects = {};

// The prompts that ran in the project (its folder's log) once `count` answers are stored.
async function answeredPrompts(name, count) {
  await pollConversation(account.phone, projects[name], (messages) => (
    messages.filter((message) => message.role === 'assistant').length >= count ? true : undefined), 60_000);
  return readFileSync(path.join(folder, name, 'prompts.log'), 'utf8').split('\n').filter(Boolean);
}

beforeAll(async () => {
  account = await phoneWithVerifiedAccount();
  folder = scratchFolder('velmo-intake-');
  const script = path.join(folder, 'answer');
  writeFileSync(script, 'out {"type":"result","is_error":false,"result":"ok"}\n');
  // Each run logs its prompt (given on standard input) in the project folder, then answers "ok".
  const home = homeWithClaude((file) => writeExecutable(file,
    `#!/bin/sh\nprintf '%s\\n' "$(cat)" >> "$PWD/prompts.log"\nFAKE_CLAUDE_SCRIPT='${script}' exec '${FAKE_CLAUDE}' "$@"\n`));
  for (const name of ['stamps', 'damaged', 'kept']) {
    const projectFolder = path.join(folder, name);
    mkdirSync(projectFolder);
    projects[name] = await createProject(account.phone, name, projectFolder);
  }
  await session.start({ home, extraEnv: { ANTHROPIC_API_KEY: 'sk-ant-test-key' } });
  await signInDesktop(session, account, Object.keys(projects));
}, 180_000);

afterAll(async () => {
  await session.stop();
  if (account) await disconnectPhone(account.phone);
});

describe('the phone\'s prompts', () => {
  it('are answered after a message stamped in the year 9999 and one ten minutes ahead', async () => {
    // Written once the project's listener has drawn its history (it then writes the counter): a
    // stamp ahead of the clock found in the history at a start tells nothing of when it was written.
    await session.waitFor(async () => typeof (await getDoc(doc(account.phone.db, 'projects', projects.stamps))).data().charCount === 'number',
      { timeoutMs: 60_000 });
    const messages = collection(account.phone.db, 'projects', projects.stamps, 'messages');
    await setDoc(doc(messages, 'far'), { role: 'user', type: 'text', text: 'stamped in 9999', time: new Timestamp(253402300799, 0) });
    await setDoc(doc(messages, 'fast'), { role: 'user', type: 'text', text: 'ten minutes ahead', time: Timestamp.fromMillis(Date.now() + 10 * 60_000) });
    expect(await answeredPrompts('stamps', 2)).toEqual(['stamped in 9999', 'ten minutes ahead']);
    await sendMessage(account.phone, projects.stamps, 'after them');
    expect(await answeredPrompts('stamps', 3)).toEqual(['stamped in 9999', 'ten minutes ahead', 'after them']);
  });

  it('are answered after a reload that finds a damaged record, in its project and in the others', async () => {
    await session.waitFor(() => session.execute('return sessionStorage.getItem("velmo_handled_" + arguments[0]) !== null', projects.kept));
    await session.execute(`
      sessionStorage.setItem('velmo_handled_' + arguments[0], JSON.stringify({ lastProcessed: [1e15, 0], seen: [5], waiting: 'x' }));
      window.beforeReload = true;
      location.reload();`, projects.damaged);
    await session.waitFor(() => session.execute('return !window.beforeReload'));
    // Written while the reloaded page starts: the kept record of its project has it run.
    await sendMessage(account.phone, projects.kept, 'during the reload');
    // Written once the reloaded page serves the project again (what came before is history there).
    await session.waitFor(async () => (await session.execute(
      'return [...document.querySelectorAll("#conv-" + arguments[0] + " .system-log")].some((line) => line.textContent.endsWith("Watching: damaged"))',
      projects.damaged)), { timeoutMs: 60_000 });
    await sendMessage(account.phone, projects.damaged, 'after the reload');
    expect(await answeredPrompts('damaged', 1)).toEqual(['after the reload']);
    expect(await answeredPrompts('kept', 1)).toEqual(['during the reload']);
  });
});
