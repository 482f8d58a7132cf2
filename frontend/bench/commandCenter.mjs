// The 3-D command center in headless chromium's software WebGL: frames per second of the scene
// with 40 running runs (5 per desk) against the empty scene, in the same run; then the React
// commits during 5 s of animation with the HUD hidden and the stores unchanged, which should be
// none, since every animation lives in the renderer's per-frame callbacks.
// Usage: node commandCenter.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, freePort, accepts } from './benchSupport.mjs';

const sampleMs = 5000;
const roles = ['spec', 'test_spec', 'security', 'implement', 'frontend', 'verify', 'review', 'audit'];
const server = process.argv[2];
if (!server) {
  console.error('usage: node commandCenter.mjs <kestrune-server>');
  process.exit(2);
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
const port = await freePort();
const token = randomBytes(8).toString('hex');
const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
  env: { ...process.env, KESTRUNE_DATA_DIR: dataDir, KESTRUNE_DEMO_AGENT_ONLY: '1' },
  stdio: 'ignore',
});

const fortyRuns = roles.flatMap((role, stage) =>
  Array.from({ length: 5 }, (_, place) => ({
    id: `run-${stage}-${place}`,
    adapter: ['claude', 'gemini', 'codex'][place % 3],
    pipelineRole: role,
    status: 'running',
    taskId: `task-${stage}-${place}`,
    taskTitle: `Task ${stage}.${place} of the benchmark`,
    tokensIn: 1000 * place,
    tokensOut: 100 * place,
    startedAt: new Date().toISOString(),
  })),
);

let browser;
try {
  for (let look = 0; !(await accepts(port)); look++) {
    if (look > 300) throw new Error('kestrune-server did not accept connections');
    await delay(50);
  }
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    localStorage.setItem('kestrune:wizard_completed', 'true');
    sessionStorage.setItem('kestrune:splash_shown', '1');
    // A stand-in for the developer tools' hook: React tells it of every commit, by renderer.
    const commits = {};
    const renderers = new Map();
    window.__benchCommits = commits;
    window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
      supportsFiber: true,
      renderers,
      checkDCE() {},
      inject(renderer) {
        const id = renderers.size + 1;
        renderers.set(id, renderer);
        commits[renderer.rendererPackageName ?? `renderer ${id}`] = 0;
        return id;
      },
      onCommitFiberRoot(id) {
        const name = renderers.get(id)?.rendererPackageName ?? `renderer ${id}`;
        commits[name] = (commits[name] ?? 0) + 1;
      },
      onCommitFiberUnmount() {},
      onPostCommitFiberRoot() {},
      onScheduleFiberRoot() {},
    };
  });
  let runs = [];
  await context.route('**/api/agents', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ data: runs }) }),
  );
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/?_dt=${token}`);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 60_000 });

  const navigate = (view) => page.evaluate((id) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: id })), view);
  const framesPerSecond = () =>
    page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          let frames = 0;
          const started = performance.now();
          const count = (now) => {
            frames += 1;
            if (now - started < ms) requestAnimationFrame(count);
            else resolve((frames * 1000) / (now - started));
          };
          requestAnimationFrame(count);
        }),
      sampleMs,
    );
  const showScene = async (shown, drawn) => {
    runs = shown;
    await navigate('dashboard');
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await navigate('floor3d');
    await page.getByText('KESTRUNE_CORE', { exact: true }).waitFor({ timeout: 60_000 });
    await drawn();
    await delay(2000); // shaders compiled, the first frames behind
    return framesPerSecond();
  };

  const empty = await showScene([], () => page.getByText('STANDBY', { exact: true }).nth(7).waitFor());
  const busy = await showScene(fortyRuns, () => page.getByText('5 ACTIVE', { exact: true }).nth(7).waitFor({ timeout: 60_000 }));
  console.log(`command center: empty scene ${empty.toFixed(1)} frames/s, 40 runs ${busy.toFixed(1)} frames/s`);
  console.log(`command center: 40 runs / empty = ${(busy / empty).toFixed(2)} of the frame rate`);

  await page.keyboard.press('h');
  await page.getByRole('button', { name: 'SHOW HUD (H)' }).waitFor();
  await delay(1000);
  const before = await page.evaluate(() => ({ ...window.__benchCommits }));
  await delay(sampleMs);
  const after = await page.evaluate(() => ({ ...window.__benchCommits }));
  const changed = Object.entries(after).map(([name, count]) => `${name} ${count - (before[name] ?? 0)}`);
  console.log(`command center: React commits in ${sampleMs / 1000} s of animation with the HUD hidden: ${changed.join(', ')} (goal: 0)`);
} finally {
  await browser?.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
}
