// The baseline of the bridge benchmark: the least a desktop could do with the same SDK. It signs
// in, listens to each given project's conversation (newest 50 by time), starts the same Claude
// Code stand-in directly for every new user message, and writes the result as the answer.
//
//   node tools/bench/bridge/baseline.mjs <email> <password> <claude program> <projectId>=<folder>...
// Prints "ready" once every listener has its first snapshot.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';
import { initializeApp } from 'firebase/app';
import { connectAuthEmulator, getAuth, signInWithEmailAndPassword } from 'firebase/auth';
import {
  addDoc, collection, connectFirestoreEmulator, initializeFirestore, limit, onSnapshot, orderBy, query, serverTimestamp,
} from 'firebase/firestore';

const [email, password, claude, ...pairs] = process.argv.slice(2);
const app = initializeApp({ apiKey: 'demo-api-key', projectId: 'demo-velmo' }, `baseline-${randomUUID()}`);
const auth = getAuth(app);
connectAuthEmulator(auth, 'http://127.0.0.1:9099', { disableWarnings: true });
const db = initializeFirestore(app, {});
connectFirestoreEmulator(db, '127.0.0.1', 8080);
await signInWithEmailAndPassword(auth, email, password);

function runClaude(folder, prompt) {
  return new Promise((resolve, reject) => {
    // The prompt goes on standard input, as the program gives it.
    const child = spawn(claude, ['--print', '--verbose', '--output-format', 'stream-json'], {
      cwd: folder, stdio: ['pipe', 'pipe', 'ignore'],
    });
    child.stdin.end(prompt);
    let answer = '';
    createInterface({ input: child.stdout }).on('line', (line) => {
      try {
        const event = JSON.parse(line);
        if (event.type === 'result') answer = event.result;
      } catch {
        // not a JSON line
      }
    });
    child.on('error', reject);
    child.on('close', () => resolve(answer));
  });
}

function follow(projectId, folder) {
  const messages = collection(db, 'projects', projectId, 'messages');
  let lastSeen = null;
  let first = true;
  return new Promise((ready) => {
    onSnapshot(query(messages, orderBy('time', 'desc'), limit(50)), (snapshot) => {
      if (first) {
        first = false;
        ready();
        return;
      }
      for (const change of snapshot.docChanges()) {
        const message = change.doc.data();
        if (change.type !== 'added' || message.role !== 'user' || !message.time) continue;
        if (lastSeen && message.time.toMillis() <= lastSeen) continue;
        lastSeen = message.time.toMillis();
        runClaude(folder, message.text).then((text) => addDoc(messages, { role: 'assistant', type: 'text', text, time: serverTimestamp() }));
      }
    });
  });
}

await Promise.all(pairs.map((pair) => follow(...pair.split('='))));
console.log('ready');
