import { signInWithEmailAndPassword, signOut } from 'firebase/auth';
import { auth } from './firebase.js';

// A window-level way to sign in and out, for callers outside the page's own
// modules; the page itself never uses it.
export function defineVelmoAuth() {
  window.velmoAuth = {
    signIn(email, password) {
      localStorage.setItem('velmo_email', email);
      return signInWithEmailAndPassword(auth, email, password);
    },
    signOut() {
      return signOut(auth);
    },
  };
}
