import { initializeApp } from 'firebase/app';
import { getAuth, connectAuthEmulator } from 'firebase/auth';
import { getFirestore, connectFirestoreEmulator } from 'firebase/firestore';
import { getStorage, connectStorageEmulator } from 'firebase/storage';

const buildSettings = import.meta.env;

export const firebaseConfig = {
  apiKey: buildSettings.VITE_FIREBASE_API_KEY,
  authDomain: buildSettings.VITE_FIREBASE_AUTH_DOMAIN,
  projectId: buildSettings.VITE_FIREBASE_PROJECT_ID,
  storageBucket: buildSettings.VITE_FIREBASE_STORAGE_BUCKET,
  messagingSenderId: buildSettings.VITE_FIREBASE_MESSAGING_SENDER_ID,
  appId: buildSettings.VITE_FIREBASE_APP_ID,
};

// Made once when the page loads and kept for its lifetime, also across sign-out.
export const firebaseApp = initializeApp(firebaseConfig);
export const auth = getAuth(firebaseApp);
export const db = getFirestore(firebaseApp);
export const storage = getStorage(firebaseApp);

// "host:port" as the emulator settings give it.
function splitHostPort(address) {
  const separator = address.lastIndexOf(':');
  return [address.slice(0, separator), Number(address.slice(separator + 1))];
}

// A build that names emulators talks only to them; a production build leaves
// these settings empty.
if (buildSettings.VITE_AUTH_EMULATOR) {
  // The page is the product's own window: no emulator banner over it.
  connectAuthEmulator(auth, buildSettings.VITE_AUTH_EMULATOR, { disableWarnings: true });
}
if (buildSettings.VITE_FIRESTORE_EMULATOR) {
  connectFirestoreEmulator(db, ...splitHostPort(buildSettings.VITE_FIRESTORE_EMULATOR));
}
if (buildSettings.VITE_STORAGE_EMULATOR) {
  connectStorageEmulator(storage, ...splitHostPort(buildSettings.VITE_STORAGE_EMULATOR));
}
