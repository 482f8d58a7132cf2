// The review workspace's Diff tab in headless chromium: from the click on the tab to the first
// drawn diff line, for a task whose file diff runs to 20,000 lines against one of 200 lines, in the
// same run; long diffs draw only the rows in view. Usage: node reviewDiff.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, freePort, accepts, median } from './benchSupport.mjs';

const rounds = 9;
const longLines = 20_000;
const shortLines = 200;
const server = process.argv[2];
if (!server) {
  console.error('usage: node reviewDiff.mjs <kestrune-server>');
  process.exit(2);
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
const port = await freePort();
const token = randomBytes(8).toString('hex');
const origin = `http://127.0.0.1:${port}`;
const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
  env: {
    ...process.env,
    KESTRUNE_DATA_DIR: dataDir,
    KESTRUNE_BROWSER_ACCESS_PORT: String(await freePort()),
    KESTRUNE_DEMO_AGENT_ONLY: '1',
    KESTRUNE_DEMO_AGENT_PACE_MS: '0',
  },
  stdio: 'ignore',
});

async function call(method, pathname, body) {
  const response = await fetch(origin + pathname, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${pathname}: ${response.status} ${await response.text()}`);
  return response.json();
}

/** A task the demo agent worked on, whose changed file then holds `lines` lines: a diff that long. */
async function reviewedTask(title, lines) {
  const task = await call('POST', '/api/tasks', { title });
  await call('PATCH', `/api/tasks/${task.id}`, { status: 'failed' });
  await call('POST', `/api/tasks/${task.id}/reassign`, { adapter: 'claude' });
  for (let look = 0; (await call('GET', `/api/tasks/${task.id}`)).status !== 'awaiting_review'; look++) {
    if (look > 400) throw new Error(`${title} did not reach its review`);
    await delay(25);
  }
  const { files } = await call('GET', `/api/tasks/${task.id}/diff`);
  const file = encodeURIComponent(files[0].path);
  const content = Array.from({ length: lines }, (_, at) => `const value${at} = compute(${at});`).join('\n');
  await call('PUT', `/api/tasks/${task.id}/files/${file}`, { content: `${content}\n` });
  return task.id;
}

let browser;
try {
  for (let look = 0; !(await accepts(port)); look++) {
    if (look > 300) throw new Error('kestrune-server did not accept connections');
    await delay(50);
  }
  const tasks = {
    'Long change': await reviewedTask('Long change', longLines),
    'Short change': await reviewedTask('Short change', shortLines),
  };

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  await context.addInitScript(() => {
    localStorage.setItem('kestrune:wizard_completed', 'true');
    sessionStorage.setItem('kestrune:splash_shown', '1');
  });
  const page = await context.newPage();
  await page.goto(`${origin}/?_dt=${token}`);
  await page.getByTestId('status-rail').getByText('2 reviews').click();
  await page.getByTestId('review-workspace').waitFor();

  // One showing of the Diff tab: the list, the selected file's hunks, and the first rows drawn.
  const showDiff = async () => {
    await page.getByRole('tab', { name: 'Summary' }).click();
    await page.getByTestId('review-summary-tab').waitFor();
    const started = performance.now();
    await page.getByRole('tab', { name: 'Diff' }).click();
    await page.waitForSelector('[data-testid="diff-line"]');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    return performance.now() - started;
  };
  const measure = async () => {
    await showDiff(); // warms the module and the sidecar's diff of this task
    const times = [];
    for (let round = 0; round < rounds; round++) times.push(await showDiff());
    const drawn = await page.locator('[data-testid="diff-line"]').count();
    return { time: median(times), drawn };
  };

  // Whichever task the queue shows first is measured, then decided elsewhere, which takes it out
  // of the queue and shows the other.
  const results = {};
  const firstTitle = await page.getByTestId('review-title').textContent();
  results[firstTitle] = await measure();
  await call('PATCH', `/api/tasks/${tasks[firstTitle]}`, { status: 'approved' });
  const secondTitle = Object.keys(tasks).find((title) => title !== firstTitle);
  await page.getByTestId('review-title').filter({ hasText: secondTitle }).waitFor();
  results[secondTitle] = await measure();
  const long = results['Long change'];
  const short = results['Short change'];

  console.log(`review diff: ${shortLines}-line diff ${short.time.toFixed(1)} ms (${short.drawn} rows drawn)`);
  console.log(`review diff: ${longLines}-line diff ${long.time.toFixed(1)} ms (${long.drawn} rows drawn)`);
  console.log(`review diff: ${longLines}-line / ${shortLines}-line = ${(long.time / short.time).toFixed(2)}x`);
} finally {
  await browser?.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
}
