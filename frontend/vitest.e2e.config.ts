import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Browser tests against a real kestrune-server; each test file starts its own sidecar.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    // Each file drives a chromium (which draws in software), a sidecar and its agents: one file per
    // two processors kept the machine from being so overloaded that pages missed their waits, and
    // never fewer than two side by side (on two cores one file at a time took twice as long; three
    // made the pages beside the 3-D scene's miss their limits).
    maxWorkers: Math.max(2, Math.ceil(availableParallelism() / 2)),
    // Starting the sidecar and chromium takes a few seconds on a busy machine, and a test of a
    // whole goal on the demo agent takes many runs and browser round trips.
    hookTimeout: 60_000,
    testTimeout: 120_000,
    // A poll waits as long as a locator does (the contexts' 20 s): vitest's 1 s is shorter than a
    // few git calls or an editor's first layout on a loaded machine.
    expect: { poll: { timeout: 20_000 } },
  },
});
