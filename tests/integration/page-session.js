// The page's own modules in a test document (happy-dom), talking to the local emulators through
// the real Firebase SDK, with a fake native host whose Claude Code run replays scripted events.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { loadAccountPage, signedInClaudeHost } from './account-page.js';

// A Claude Code stand-in at the command boundary: each run_claude call sends the events of the
// script that `scriptFor(args)` gives ({ events: [{ event }] }, or a promise of it, for a run that
// a test holds), in order, and resolves with the text of its result event, as the native run does.
// `calls` keeps the arguments of every call.
export function scriptedClaude(scriptFor) {
  const calls = [];
  async function run_claude(args) {
    calls.push({ args });
    const events = ((await scriptFor(args))?.events ?? []).map(({ event }) => event);
    for (const event of events) {
      await Promise.resolve();
      args.onEvent.onmessage(event);
    }
    return events.findLast((event) => event.type === 'result')?.text ?? '';
  }
  return { calls, commands: { run_claude } };
}

// Writes attachments into a folder of the test's own, as the native command does.
function temporaryFiles() {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmo-attachments-'));
  return {
    folder,
    write_temp_file({ fileName, data }) {
      const target = path.join(folder, fileName);
      writeFileSync(target, Buffer.from(data));
      return target;
    },
  };
}

// Loads the page's modules once for the test file (the account page with its build settings and
// fake host, plus the conversation view and the request modules) and signs in as a new account, or
// as `account` ({ email, password }) when given.
export async function startPage({ claude, account }) {
  const files = temporaryFiles();
  const page = await loadAccountPage(signedInClaudeHost({
    ...claude.commands,
    write_temp_file: files.write_temp_file,
  }));
  Object.assign(page, {
    files,
    elements: await import('../../web/foundation/elements.js'),
    conversation: await import('../../web/conversation/index.js'),
    listener: await import('../../web/requests/listener.js'),
    ownWrites: await import('../../web/requests/own-writes.js'),
    queue: await import('../../web/requests/queue.js'),
    runs: await import('../../web/requests/runs.js'),
    requests: await import('../../web/requests/index.js'),
  });
  page.conversation.initConversationView();
  page.requests.initRequests();
  const { createUserWithEmailAndPassword, signInWithEmailAndPassword } = await import('firebase/auth');
  page.email = account?.email ?? `${randomUUID()}@example.com`;
  page.password = account?.password ?? 'password-123';
  const enter = account ? signInWithEmailAndPassword : createUserWithEmailAndPassword;
  page.user = (await enter(page.firebase.auth, page.email, page.password)).user;
  return page;
}

// A project of the signed-in account, known to the page as the projects listener would make it.
export async function addProject(page, name, folder = '/tmp') {
  const { addDoc, collection, serverTimestamp } = await import('firebase/firestore');
  const project = await addDoc(collection(page.firebase.db, 'projects'), {
    userId: page.user.uid, name, path: folder, desktopId: 'desktop-test', createdAt: serverTimestamp(),
  });
  page.state.projectRegistry.set(project.id, { name, path: folder, sessionId: null });
  page.state.ensureTabState(project.id);
  return project.id;
}

export function conversationLines(page, projectId, selector) {
  const conversation = page.state.tabStates.get(projectId)?.conversationEl;
  return [...(conversation?.querySelectorAll(selector) ?? [])].map((node) => node.textContent);
}

export function systemLogTexts(page, projectId) {
  return conversationLines(page, projectId, '.system-log').map((line) => line.replace(/^\[[^\]]*\] /, ''));
}
