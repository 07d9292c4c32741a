// The page's build settings of a local build (the same as cmake/settings.cmake):
// the Firebase web configuration of the demo project and the emulators' addresses.
// Vite uses them as defaults; page tests that load the modules directly stub them in.
export const localBuildSettings = {
  VITE_FIREBASE_API_KEY: 'demo-velmo-local-key-0000000000000000000',
  VITE_FIREBASE_AUTH_DOMAIN: 'demo-velmo.firebaseapp.com',
  VITE_FIREBASE_PROJECT_ID: 'demo-velmo',
  VITE_FIREBASE_STORAGE_BUCKET: 'demo-velmo.appspot.com',
  VITE_FIREBASE_MESSAGING_SENDER_ID: '000000000000',
  VITE_FIREBASE_APP_ID: '1:000000000000:web:0000000000000000',
  VITE_AUTH_EMULATOR: 'http://127.0.0.1:9099',
  VITE_FIRESTORE_EMULATOR: '127.0.0.1:8080',
  VITE_STORAGE_EMULATOR: '127.0.0.1:9199',
};
