import * as p from '/work/main/tools/phone/phone.js';
import { addDoc, collection, serverTimestamp, updateDoc, deleteDoc, getDocs, query, where, getDoc, doc } from 'firebase/firestore/lite';
const [cmd, email] = process.argv.slice(2);
const d = p.connectPhone(); await p.signIn(d, email, 'pw-123456');
const uid = d.auth.currentUser.uid;
if (cmd === 'create') {
  const r = await addDoc(collection(d.db, 'projects'), { userId: uid, name: 'Demo', path: '/tmp/demo', desktopId: 'desk-1', createdAt: serverTimestamp() });
  console.log(r.id);
} else if (cmd === 'answer') {
  const [pr] = (await getDocs(query(collection(d.db, 'projects'), where('userId', '==', uid)))).docs;
  const m = collection(d.db, 'projects', pr.id, 'messages');
  await new Promise(r => setTimeout(r, 1500));
  const st = await addDoc(m, { role: 'status', type: 'text', text: 'Claude is thinking...', steps: [], time: serverTimestamp() });
  await new Promise(r => setTimeout(r, 600));
  await updateDoc(st, { steps: [{ text: 'Read README.md', done: false }], todos: [{ content: 'Write code', status: 'in_progress' }] });
  await new Promise(r => setTimeout(r, 600));
  await deleteDoc(st);
  await addDoc(m, { role: 'assistant', type: 'text', text: 'All done.', model: 'claude-sonnet-4-6', time: serverTimestamp() });
  console.log('stop flag:', (await getDoc(doc(d.db, 'projects', pr.id))).data().stopRequested);
}
await p.disconnectPhone(d);
