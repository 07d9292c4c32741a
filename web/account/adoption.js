import { collection, getDocs, query, updateDoc, where } from 'firebase/firestore';
import { db } from '../foundation/firebase.js';
import { localDesktopId } from './desktop.js';

// Takes over the user's projects that no registered desktop serves: those
// without a desktop id and those whose desktop no longer exists. This desktop
// registered first, so its own projects are never taken again.
export async function adoptProjects(uid) {
  const [projects, desktops] = await Promise.all([
    getDocs(query(collection(db, 'projects'), where('userId', '==', uid))),
    getDocs(collection(db, 'users', uid, 'desktops')),
  ]);
  const registered = new Set(desktops.docs.map((desktop) => desktop.id));
  for (const project of projects.docs) {
    const { desktopId } = project.data();
    if (typeof desktopId === 'string' && registered.has(desktopId)) continue;
    await updateDoc(project.ref, { desktopId: localDesktopId });
  }
}
