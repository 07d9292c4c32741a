import { defineConfig } from 'vitest/config';

// Tests of the real executable in a real window (Xvfb + WebKitWebDriver).
// They share one X server budget and the emulators, so they run one file at a time.
export default defineConfig({
  test: {
    include: ['tests/window/**/*.test.js'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
