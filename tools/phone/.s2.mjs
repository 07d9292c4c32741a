import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, updateDoc, doc, where } from 'firebase/firestore';
const mode = process.argv[2], rounds = 60;
const phone = p.connectPhone(), desktop = p.connectPhone();
const email = `s${Date.now()}@example.com`;
await p.signUp(phone, email, 'password-123'); await p.signIn(desktop, email, 'password-123');
const uid = desktop.auth.currentUser.uid;
const proj = await addDoc(collection(desktop.db,'projects'), {userId: uid, name:'x', path:'/x', desktopId:'d', createdAt: serverTimestamp()});
let snaps = 0;
onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), () => snaps++);
if (mode === 'two') onSnapshot(query(collection(phone.db,'projects'), where('userId','==',uid)), () => snaps++);
if (mode === 'twosame') onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), where('role','==','status')), () => snaps++);
await new Promise(r=>setTimeout(r,300));
for (let r = 0; r < rounds; r++) {
  const st = await addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', steps: [], time: serverTimestamp()});
  await updateDoc(st, {steps:[{text:'x'}]});
  if (mode === 'two') await updateDoc(doc(desktop.db,'projects',proj.id), {charCount: r});
}
await new Promise(r=>setTimeout(r,500));
console.log(mode, 'snaps', snaps);
await p.disconnectPhone(phone); await p.disconnectPhone(desktop);
