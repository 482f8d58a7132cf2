// Shared set-up for browser end-to-end tests: a real kestrune-server on a free loopback port,
// serving the built front end, and Debian's chromium driven by playwright-core.
import { type ChildProcess, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { type Browser, type BrowserContext, chromium, type Page } from 'playwright-core';

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export interface Sidecar {
  port: number;
  /** The internal token: 16 lower-case hex digits. */
  token: string;
  /** `http://127.0.0.1:<port>`, without a trailing slash. */
  origin: string;
  dataDir: string;
  /** What the server printed so far, for failure messages. */
  output: () => string;
  /** SIGTERM, then SIGKILL if it has not exited; removes the data folder. Safe to call twice. */
  stop: () => Promise<void>;
}

export interface SidecarOptions {
  /** Extra environment for the server, on top of the data and front-end folders. */
  env?: Record<string, string>;
  /** How long the port may take to accept connections. */
  startTimeoutMs?: number;
}

/** Where the built programs are: the stand-in and the demo agent. */
export function binDir(): string {
  return path.resolve(frontendDir, process.env.KESTRUNE_BIN_DIR ?? '../build/bin');
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => {
        if (address && typeof address === 'object') resolve(address.port);
        else reject(new Error('no port assigned'));
      });
    });
  });
}

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

async function terminate(child: ChildProcess, graceMs: number): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const stopped = await Promise.race([exited(child).then(() => true), delay(graceMs).then(() => false)]);
  if (!stopped) {
    child.kill('SIGKILL');
    await exited(child);
  }
}

export async function startSidecar(options: SidecarOptions = {}): Promise<Sidecar> {
  const executable = path.join(binDir(), 'kestrune-server');
  if (!existsSync(executable)) {
    throw new Error(`${executable} does not exist: build it, or point KESTRUNE_BIN_DIR at its folder`);
  }
  const distDir = path.join(frontendDir, 'dist');
  if (!existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`${distDir}/index.html does not exist: run "npm run build" first`);
  }

  const port = await freePort();
  const token = randomBytes(8).toString('hex');
  const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-e2e-'));
  const child = spawn(executable, ['--port', String(port), '--internal-token', token], {
    env: {
      ...process.env,
      // Browser access never takes the port people are told about.
      KESTRUNE_BROWSER_ACCESS_PORT: String(await freePort()),
      // Without pauses, unless a file asks for a pace to watch a run as it goes.
      KESTRUNE_DEMO_AGENT_PACE_MS: '0',
      ...options.env,
      KESTRUNE_DATA_DIR: dataDir,
      // No test starts an installed agent CLI; the demo agent runs in their place.
      KESTRUNE_DEMO_AGENT_ONLY: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const collect = (chunk: Buffer) => {
    output += chunk.toString();
  };
  child.stdout?.on('data', collect);
  child.stderr?.on('data', collect);
  let spawnError: Error | undefined;
  child.once('error', (error) => {
    spawnError = error;
  });

  let stopping: Promise<void> | undefined;
  const sidecar: Sidecar = {
    port,
    token,
    origin: `http://127.0.0.1:${port}`,
    dataDir,
    output: () => output,
    stop: () => {
      stopping ??= terminate(child, 5_000).then(() => rm(dataDir, { recursive: true, force: true }));
      return stopping;
    },
  };

  const deadline = Date.now() + (options.startTimeoutMs ?? 15_000);
  for (;;) {
    if (spawnError || child.exitCode !== null || child.signalCode !== null) {
      await sidecar.stop();
      const reason = spawnError?.message ?? `exited with ${child.exitCode ?? child.signalCode}`;
      throw new Error(`kestrune-server ${reason} before accepting connections\n${output}`);
    }
    if (await accepts(port)) return sidecar;
    if (Date.now() > deadline) {
      await sidecar.stop();
      throw new Error(`kestrune-server did not accept connections on port ${port} in time\n${output}`);
    }
    await delay(50);
  }
}

/** `extraArgs`: further command-line switches, e.g. one that takes a browser facility away. */
export function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  // launch() gives every browser a fresh temporary profile and removes it on close.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/**
 * Pages of `context` start as after the first-run set-up, so the frame shows rather than the
 * set-up wizard.
 */
export async function skipFirstRunSetUp(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    try {
      localStorage.setItem('kestrune:wizard_completed', 'true');
    } catch {
      // about:blank and other opaque origins have no storage
    }
  });
}

/**
 * Opens `pathname` of the sidecar in a new browser context, handing over the token the way the
 * host does (`?_dt=`); the sidecar turns it into a session cookie and redirects without it.
 */
export async function openApp(browser: Browser, sidecar: Sidecar, pathname = '/'): Promise<Page> {
  const url = new URL(pathname, sidecar.origin);
  url.searchParams.set('_dt', sidecar.token);
  const context = await browser.newContext();
  // Below the e2e test timeout, so a failing wait reports what it waited for.
  context.setDefaultTimeout(20_000);
  await skipFirstRunSetUp(context);
  const page = await context.newPage();
  await page.goto(url.toString());
  return page;
}
