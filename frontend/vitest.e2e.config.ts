import { defineConfig } from 'vitest/config';

// Browser tests against a real kestrune-server; each test file starts its own sidecar.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    // Starting the sidecar and chromium takes a few seconds on a busy machine, and a test of a
    // whole sign-in takes many browser round trips.
    hookTimeout: 60_000,
    testTimeout: 60_000,
  },
});
