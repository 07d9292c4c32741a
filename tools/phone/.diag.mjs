import net from 'node:net';
import fs from 'node:fs';
import { initializeApp } from 'firebase/app';
import { getAuth, connectAuthEmulator, createUserWithEmailAndPassword, signInWithEmailAndPassword } from 'firebase/auth';
import { initializeFirestore, connectFirestoreEmulator, addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, updateDoc, terminate } from 'firebase/firestore';
let conn = 0;
const server = net.createServer((c) => {
  const id = conn++;
  const up = net.connect(8080, '127.0.0.1');
  const out = fs.createWriteStream(`/tmp/diag/s2c-${id}.bin`);
  up.on('data', (d) => { out.write(d); c.write(d); });
  c.on('data', (d) => up.write(d));
  c.on('close', () => up.destroy()); up.on('close', () => c.destroy());
  c.on('error', () => {}); up.on('error', () => {});
});
await new Promise(r => server.listen(18080, '127.0.0.1', r));
function mk(port) {
  const app = initializeApp({ apiKey: 'k', projectId: 'demo-velmo' }, 'a' + Math.random());
  const auth = getAuth(app); connectAuthEmulator(auth, 'http://127.0.0.1:9099', { disableWarnings: true });
  const db = initializeFirestore(app, {}); connectFirestoreEmulator(db, '127.0.0.1', port);
  return { app, auth, db };
}
const phone = mk(18080), desktop = mk(8080);
const email = `x${Date.now()}@example.com`;
await createUserWithEmailAndPassword(phone.auth, email, 'password-123');
await signInWithEmailAndPassword(desktop.auth, email, 'password-123');
const proj = await addDoc(collection(desktop.db,'projects'), {userId: desktop.auth.currentUser.uid, name:'x'});
let errs = 0;
const origErr = console.error;
for (let r = 0; r < 40; r++) {
  const unsub = onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), () => {});
  const st = await addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', steps: [], time: serverTimestamp()});
  await updateDoc(st, {steps:[{text:'x'}]});
  await new Promise(r=>setTimeout(r,50));
  unsub();
}
await terminate(phone.db); await terminate(desktop.db);
server.close();
process.exit(0);
