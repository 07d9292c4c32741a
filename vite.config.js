import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { localBuildSettings } from './config/local-build-settings.js';
import { workerBuild } from './config/worker-build.js';

const projectDir = fileURLToPath(new URL('.', import.meta.url));

// Build settings the page reads through import.meta.env. CMake passes them for
// every build; these defaults (the same as cmake/settings.cmake) let a plain
// `npm run build` target the local emulator suite. An empty emulator setting
// means "no emulator" and is kept as given.
for (const [name, value] of Object.entries(localBuildSettings)) {
  process.env[name] ??= value;
}

export default defineConfig({
  root: `${projectDir}web`,
  base: '/',
  cacheDir: '../node_modules/.vite',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The native host embeds the page's files: keep the script in one module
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
  worker: workerBuild,
  test: {
    // The page's unit tests sit next to its modules under web/; the host
    // script, which also runs in the page, has its tests under tests/native/.
    dir: projectDir,
    include: ['web/**/*.test.js', 'tests/native/**/*.test.js'],
    environment: 'happy-dom',
    // A few files draw thousands of elements or load the page's modules afresh per case: on a busy
    // machine they take several times their usual second. The bound is for a hang, not the pace.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
