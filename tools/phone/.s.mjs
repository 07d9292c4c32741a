import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, updateDoc } from 'firebase/firestore';
const rounds = Number(process.argv[2] || 30);
const phone = p.connectPhone(), desktop = p.connectPhone();
const email = `s${Date.now()}@example.com`;
await p.signUp(phone, email, 'password-123'); await p.signIn(desktop, email, 'password-123');
const proj = await addDoc(collection(desktop.db,'projects'), {userId: desktop.auth.currentUser.uid, name:'x', path:'/x', desktopId:'d', createdAt: serverTimestamp()});
let errors = 0, snaps = 0;
for (let r = 0; r < rounds; r++) {
  const unsub = onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), () => snaps++, (e) => { errors++; console.log('ERR', e.code); });
  const st = await addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', steps: [], time: serverTimestamp()});
  await updateDoc(st, {steps:[{text:'x'}]});
  await new Promise(r=>setTimeout(r,50));
  unsub();
}
console.log('snaps', snaps, 'errors', errors);
await p.disconnectPhone(phone); await p.disconnectPhone(desktop);
