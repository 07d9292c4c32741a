import { defineConfig } from 'vitest/config';

// Tests against the local Firebase environment with the real Firebase SDK in
// Node. Run them through tools/firebase/with-emulators.sh (npm run test:integration),
// which starts the emulators first and stops them after.
export default defineConfig({
  test: {
    include: ['tests/integration/**/*.test.js'],
    environment: 'node',
    globalSetup: ['tests/integration/require-emulators.js'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
