// Time from navigation to the dashboard frame in headless chromium, against loading a blank page
// from a loopback server in the same run, as the script sees it and by the page's own clock. Usage: node firstFrame.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, listen, freePort, accepts, median } from './benchSupport.mjs';

const rounds = 15;
const server = process.argv[2];
if (!server) {
  console.error('usage: node firstFrame.mjs <kestrune-server>');
  process.exit(2);
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
const port = await freePort();
const token = randomBytes(8).toString('hex');
const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
  env: { ...process.env, KESTRUNE_DATA_DIR: dataDir },
  stdio: 'ignore',
});
const blank = http.createServer((_request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-cache' });
  response.end('<!doctype html><html><head><title>blank</title></head><body></body></html>');
});
const blankPort = await listen(blank);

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

  const blankUrl = `http://127.0.0.1:${blankPort}/`;
  const appUrl = `http://127.0.0.1:${port}/?_dt=${token}`;
  // Each visit in a fresh context: nothing cached, as on a first start. Two figures: the time until
  // this script sees the page done, and the page's own clock (from its navigation's start) at the
  // moment it was done; work that keeps the page busy after its frame delays only the first.
  const visit = async (url, drawn, pageClock) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      localStorage.setItem('kestrune:wizard_completed', 'true');
      // The dashboard comes with the page's main module, so the first child of the view area is it.
      new MutationObserver((_changes, observer) => {
        if (!document.querySelector('[data-main-scroll] > *')) return;
        window.__dashboardAt = performance.now();
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    const started = performance.now();
    await page.goto(url, { waitUntil: 'commit' });
    await drawn(page);
    const seen = performance.now() - started;
    const own = await page.evaluate(pageClock);
    await context.close();
    return { seen, own };
  };
  const blankLoaded = (page) => page.waitForLoadState('load');
  const blankClock = () => performance.getEntriesByType('navigation')[0].loadEventStart;
  const dashboardDrawn = (page) => page.waitForSelector('[data-main-scroll] > *', { state: 'attached' });
  const dashboardClock = () => window.__dashboardAt;

  await visit(appUrl, dashboardDrawn, dashboardClock); // warms the server and the browser's own start-up
  const blankTimes = { seen: [], own: [] };
  const appTimes = { seen: [], own: [] };
  for (let round = 0; round < rounds; round++) {
    for (const [times, visited] of [
      [blankTimes, await visit(blankUrl, blankLoaded, blankClock)],
      [appTimes, await visit(appUrl, dashboardDrawn, dashboardClock)],
    ]) {
      times.seen.push(visited.seen);
      times.own.push(visited.own);
    }
  }
  for (const [label, key] of [
    ['as this script sees it', 'seen'],
    ["by the page's own clock", 'own'],
  ]) {
    const appMedian = median(appTimes[key]);
    const blankMedian = median(blankTimes[key]);
    console.log(
      `first frame, ${label}: navigation to the dashboard frame = ${appMedian.toFixed(1)} ms, blank page = ` +
        `${blankMedian.toFixed(1)} ms (medians of ${rounds}); dashboard / blank = ` +
        `${(appMedian / blankMedian).toFixed(1)}x (goal: within 4x)`,
    );
  }
} finally {
  await browser?.close();
  blank.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
}
