import { signOut } from 'firebase/auth';
import { auth } from '../foundation/firebase.js';
import { stopHeartbeat } from './heartbeat.js';
import { storageKeys } from './storage-keys.js';

// Both sign-out controls (the verification screen's link and the settings
// panel's button) end here; the authentication-state handler then tears the
// account's listeners and timers down and shows the sign-in card.
export async function signOutAccount() {
  stopHeartbeat();
  localStorage.removeItem(storageKeys.email);
  await signOut(auth);
}
