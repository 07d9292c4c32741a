import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, onSnapshot, query, orderBy, limit, where } from 'firebase/firestore';
const mode = process.argv[2];
const phone = p.connectPhone(), desktop = p.connectPhone();
const email = `d${Date.now()}@example.com`;
await p.signUp(phone, email, 'password-123'); await p.signIn(desktop, email, 'password-123');
const uid = desktop.auth.currentUser.uid;
const proj = await addDoc(collection(desktop.db,'projects'), {userId: uid, name:'x', path:'/x', desktopId:'d', createdAt: serverTimestamp()});
const m = collection(phone.db,'projects',proj.id,'messages');
const t0 = Date.now();
const L = (i) => [s => console.log(i, Date.now()-t0, s.docs.length), e => console.log(i,'ERR', e.code)];
const qs = {
  same: [query(m, orderBy('time')), query(m, orderBy('time'))],
  overlap: [query(m, orderBy('time', 'desc'), limit(50)), query(m, where('role','==','status'))],
  overlap2: [query(m, orderBy('time', 'desc'), limit(50)), query(m, orderBy('time'))],
  plain2: [m, query(m, orderBy('time'))],
}[mode];
qs.forEach((q, i) => onSnapshot(q, ...L(i)));
await new Promise(r=>setTimeout(r,300));
await addDoc(collection(desktop.db,'projects',proj.id,'messages'), {role:'status', time: serverTimestamp()});
await new Promise(r=>setTimeout(r,1000));
await p.disconnectPhone(phone); await p.disconnectPhone(desktop);
