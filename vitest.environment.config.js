import { defineConfig } from 'vitest/config';

// Tests of the machine's set-up (fonts) and of the scripts that start and stop
// the local Firebase environment. Those start the emulators themselves on the
// fixed ports, so this layer runs alone, before any layer that keeps them up.
export default defineConfig({
  test: {
    include: ['tests/environment/**/*.test.js'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
