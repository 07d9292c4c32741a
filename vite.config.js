import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const projectDir = fileURLToPath(new URL('.', import.meta.url));

// Build settings the page reads through import.meta.env. CMake passes them for
// every build; these defaults (the same as cmake/settings.cmake) let a plain
// `npm run build` target the local emulator suite. An empty emulator setting
// means "no emulator" and is kept as given.
const buildSettingDefaults = {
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
for (const [name, value] of Object.entries(buildSettingDefaults)) {
  process.env[name] ??= value;
}

export default defineConfig({
  root: `${projectDir}web`,
  base: '/',
  cacheDir: '../node_modules/.vite',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The native host embeds exactly three files: keep the script in one module
    // and the styles in one sheet, named index-<hash>.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    // The page's unit tests sit next to its modules under web/.
    dir: projectDir,
    include: ['web/**/*.test.js'],
    environment: 'happy-dom',
  },
});
