import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Browser tests against a real kestrune-server; each test file starts its own sidecar.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    // A file's tests spend much of their time waiting for the page and the sidecar: one file per
    // processor, and never fewer than two side by side (the default leaves a processor out, which
    // on two cores ran the files one after the other).
    maxWorkers: Math.max(2, availableParallelism()),
    // Starting the sidecar and chromium takes a few seconds on a busy machine, and a test of a
    // whole sign-in takes many browser round trips.
    hookTimeout: 60_000,
    testTimeout: 60_000,
    // A poll waits as long as a locator does (the contexts' 10 s): vitest's 1 s is shorter than a
    // few git calls or an editor's first layout on a loaded machine.
    expect: { poll: { timeout: 10_000 } },
  },
});
