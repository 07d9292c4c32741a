import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, updateDoc, doc, writeBatch, where } from 'firebase/firestore';
const mode = process.argv[2];
const phone = p.connectPhone(), desktop = p.connectPhone();
const email = `d${Date.now()}@example.com`;
await p.signUp(phone, email, 'password-123'); await p.signIn(desktop, email, 'password-123');
const uid = desktop.auth.currentUser.uid;
const proj = await addDoc(collection(desktop.db,'projects'), {userId: uid, name:'x', path:'/x', desktopId:'d', createdAt: serverTimestamp()});
const t0 = Date.now();
const L = (i) => [s => console.log(i, Date.now()-t0, s.docs ? s.docs.length : 'doc'), e => console.log(i,'ERR', e.code)];
if (mode === 'diff') {
  onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), ...L('msgs'));
  onSnapshot(doc(phone.db,'projects',proj.id), ...L('proj'));
  await new Promise(r=>setTimeout(r,300));
  const b = writeBatch(desktop.db);
  b.set(doc(collection(desktop.db,'projects',proj.id,'messages')), {role:'status', time: serverTimestamp()});
  b.update(doc(desktop.db,'projects',proj.id), {processing: true});
  await b.commit();
} else if (mode === 'diff2') {
  onSnapshot(query(collection(phone.db,'projects'), where('userId','==',uid)), ...L('projs'));
  onSnapshot(doc(phone.db,'projects',proj.id), ...L('proj'));
  await new Promise(r=>setTimeout(r,300));
  await updateDoc(doc(desktop.db,'projects',proj.id), {processing: true});
} else if (mode === 'sep') {
  onSnapshot(query(collection(phone.db,'projects',proj.id,'messages'), orderBy('time')), ...L('msgs'));
  await new Promise(r=>setTimeout(r,300));
  await addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', time: serverTimestamp()});
  await updateDoc(doc(desktop.db,'projects',proj.id), {processing: true});
  onSnapshot(doc(phone.db,'projects',proj.id), ...L('proj'));
  await new Promise(r=>setTimeout(r,300));
  await updateDoc(doc(desktop.db,'projects',proj.id), {processing: false});
}
await new Promise(r=>setTimeout(r,1500));
await p.disconnectPhone(phone); await p.disconnectPhone(desktop);
