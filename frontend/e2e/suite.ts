// The set-up the end-to-end files share: one sidecar and one chromium for the whole file, the
// screenshot folder, and browser contexts that are closed at the end of the test that opened them.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { type AppContextOptions, newAppContext } from './appPages';
import { launchBrowser, type Sidecar, startSidecar } from './harness';

const screenshotDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'test-results');

export interface E2eSuiteOptions {
  /**
   * Extra environment for the sidecar. Called as it starts, so it can name what a `beforeAll`
   * registered before `e2eSuite` has started (those run first, and their `afterAll` last).
   */
  sidecarEnv?: () => Record<string, string>;
}

export interface E2eSuite {
  /** The file's sidecar, from `beforeAll` on. */
  readonly sidecar: Sidecar;
  /** The file's chromium, from `beforeAll` on. */
  readonly browser: Browser;
  /** Where screenshots go; it exists from `beforeAll` on. */
  readonly screenshotDir: string;
  /** A context of `on` (the file's chromium by default) that is closed when the test ends. */
  newContext(options?: AppContextOptions, on?: Browser): Promise<BrowserContext>;
  /** Closes the contexts the test has opened so far. */
  closeContexts(): Promise<void>;
}

/** Registers the file's hooks; call it at the top level of the test file. */
export function e2eSuite(options: E2eSuiteOptions = {}): E2eSuite {
  let sidecar: Sidecar | undefined;
  let browser: Browser | undefined;
  let opened: BrowserContext[] = [];

  const closeContexts = async () => {
    const closing = opened;
    opened = [];
    for (const context of closing) {
      try {
        await context.close();
      } catch (error) {
        // A context of a chromium that has ended is gone with it; any other failure is the test's.
        if (context.browser()?.isConnected() !== false) throw error;
      }
    }
  };

  // Chromium's own process has been seen to end under a full parallel run after a test whose
  // checks had all passed; the file's later tests then get a new one instead of all failing.
  const replaceEndedBrowser = async () => {
    if (browser === undefined || browser.isConnected()) return;
    console.warn('the file\'s chromium ended; the next test starts a new one');
    browser = await launchBrowser();
  };

  beforeAll(async () => {
    await mkdir(screenshotDir, { recursive: true });
    sidecar = await startSidecar({ env: options.sidecarEnv?.() });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    await sidecar?.stop();
  });

  afterEach(async () => {
    await closeContexts();
    await replaceEndedBrowser();
  });

  const started = <T>(value: T | undefined, name: string): T => {
    if (value === undefined) throw new Error(`the ${name} starts in beforeAll`);
    return value;
  };

  return {
    get sidecar() {
      return started(sidecar, 'sidecar');
    },
    get browser() {
      return started(browser, 'browser');
    },
    screenshotDir,
    async newContext(contextOptions, on) {
      const context = await newAppContext(on ?? started(browser, 'browser'), contextOptions);
      opened.push(context);
      return context;
    },
    closeContexts,
  };
}
