// The page's own modules in a test document (happy-dom), talking to the local emulators through
// the real Firebase SDK, with a fake native host whose Claude Code run replays scripted events.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { vi } from 'vitest';
import { installFakeBridge } from '../../web/test-support/fake-bridge.js';
import { loadPageMarkup } from '../../web/test-support/page-markup.js';

// The build settings of the emulator build (the same values vite.config.js gives a plain build).
const EMULATOR_BUILD = {
  VITE_FIREBASE_API_KEY: 'demo-velmo-local-key-0000000000000000000',
  VITE_FIREBASE_AUTH_DOMAIN: 'demo-velmo.firebaseapp.com',
  VITE_FIREBASE_PROJECT_ID: 'demo-velmo',
  VITE_FIREBASE_STORAGE_BUCKET: 'demo-velmo.appspot.com',
  VITE_FIREBASE_MESSAGING_SENDER_ID: '000000000000',
  VITE_FIREBASE_APP_ID: '1:000000000000:web:0000000000000000',
  VITE_AUTH_EMULATOR: 'http://127.0.0.1:9099',
  VITE_FIRESTORE_EMULATOR: '127.0.0.1:8080',
  VITE_STORAGE_EMULATOR: '127.0.0.1:9199',
};

// A Claude Code stand-in at the command boundary: each run_claude call takes the script that
// `scriptFor(args)` gives ({ events: [{ afterMs, event }], fails, text, holdUntilStopped }),
// sends its events in order and settles as the native run does. stop_claude answers true and
// ends the run only while a run of that project is going, as the run registry does.
export function scriptedClaude(scriptFor) {
  const calls = [];
  const going = new Map(); // project id -> end the run as killed
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function run_claude(args) {
    const script = scriptFor(args) ?? {};
    const call = { args, startedAt: Date.now(), endedAt: null };
    calls.push(call);
    let killed = null;
    const killedPromise = new Promise((resolve) => { killed = resolve; });
    going.set(args.projectId, killed);
    try {
      for (const { afterMs = 0, event } of script.events ?? []) {
        if (await Promise.race([sleep(afterMs).then(() => false), killedPromise.then(() => true)])) {
          throw 'Claude exited with code 137:';
        }
        args.onEvent.onmessage(event);
      }
      if (script.holdUntilStopped) {
        await killedPromise;
        throw 'Claude exited with code 137:';
      }
      if (script.fails) throw script.fails;
      return script.text ?? 'ok';
    } finally {
      going.delete(args.projectId);
      call.endedAt = Date.now();
    }
  }
  async function stop_claude({ projectId }) {
    const kill = going.get(projectId);
    if (!kill) return false;
    going.delete(projectId);
    kill();
    return true;
  }
  return { calls, commands: { run_claude, stop_claude } };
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

// Loads the page's modules once for the test file and signs the page in as a new account.
export async function startPage({ claude }) {
  for (const [name, value] of Object.entries(EMULATOR_BUILD)) vi.stubEnv(name, value);
  loadPageMarkup();
  const files = temporaryFiles();
  const bridge = installFakeBridge({
    commands: {
      ...claude.commands,
      write_temp_file: files.write_temp_file,
      read_api_key: () => null,
    },
  });
  const page = {
    bridge,
    files,
    firebase: await import('../../web/foundation/firebase.js'),
    elements: await import('../../web/foundation/elements.js'),
    state: await import('../../web/conversation/state.js'),
    conversation: await import('../../web/conversation/index.js'),
    listener: await import('../../web/requests/listener.js'),
    ownWrites: await import('../../web/requests/own-writes.js'),
    queue: await import('../../web/requests/queue.js'),
    runs: await import('../../web/requests/runs.js'),
    requests: await import('../../web/requests/index.js'),
  };
  page.elements.loadPageElements();
  page.conversation.initConversationView();
  page.requests.initRequests();
  const { createUserWithEmailAndPassword } = await import('firebase/auth');
  page.email = `${randomUUID()}@example.com`;
  page.password = 'password-123';
  page.user = (await createUserWithEmailAndPassword(page.firebase.auth, page.email, page.password)).user;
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
