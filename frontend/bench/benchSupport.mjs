// What the browser benchmarks share: ports on loopback, waiting for a server, a server and a browser
// of their own, and medians.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function listen(httpServer) {
  return new Promise((resolve) => httpServer.listen(0, '127.0.0.1', () => resolve(httpServer.address().port)));
}

export async function freePort() {
  const probe = net.createServer();
  const port = await listen(probe);
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Whether something accepts connections on the port yet.
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// A kestrune-server of its own on a free loopback port, with a fresh data folder; `stop` ends it and
// removes the folder.
export async function startSidecar(server) {
  const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
  const port = await freePort();
  const token = randomBytes(8).toString('hex');
  const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
    env: { ...process.env, KESTRUNE_DATA_DIR: dataDir },
    stdio: 'ignore',
  });
  const stop = async () => {
    sidecar.kill('SIGTERM');
    await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
    await rm(dataDir, { recursive: true, force: true });
  };
  for (let look = 0; !(await accepts(port)); look++) {
    if (look > 300) {
      await stop();
      throw new Error('kestrune-server did not accept connections');
    }
    await delay(50);
  }
  return { port, token, stop };
}

export const launchChromium = () =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  });
