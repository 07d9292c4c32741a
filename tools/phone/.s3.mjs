import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, updateDoc } from 'firebase/firestore';
const mode = process.argv[2], rounds = 40;
const phone = p.connectPhone(), desktop = p.connectPhone();
const email = `s${Date.now()}@example.com`;
await p.signUp(phone, email, 'password-123'); await p.signIn(desktop, email, 'password-123');
const proj = await addDoc(collection(desktop.db,'projects'), {userId: desktop.auth.currentUser.uid, name:'x'});
const sleep = (ms) => new Promise(r=>setTimeout(r,ms));
const write = () => addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', steps: [], time: serverTimestamp()});
const t0 = Date.now();
for (let r = 0; r < rounds; r++) {
  let first; const gotFirst = new Promise(res => first = res);
  let n = 0, want; const gotN = (k) => new Promise(res => want = () => n >= k && res());
  const unsub = onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), { includeMetadataChanges: false }, (s) => { if (!s.metadata.fromCache) first(); n++; want && want(); });
  if (mode === 'addrace') { await write(); await gotN(1); }
  if (mode === 'afterready') { await gotFirst; await write(); await sleep(100); }
  if (mode === 'removerace') { await gotFirst; await write(); unsub(); await sleep(200); continue; }
  unsub(); await sleep(200);
}
console.log(mode, 'done in', Date.now() - t0);
await p.disconnectPhone(phone); await p.disconnectPhone(desktop);
