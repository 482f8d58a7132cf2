// Time from navigation to the dashboard frame in headless chromium, against loading a blank page
// from a loopback server in the same run, as the script sees it and by the page's own clock. Usage: node firstFrame.mjs <kestrune-server>
import http from 'node:http';
import { launchChromium, listen, median, startSidecar } from './benchSupport.mjs';

const rounds = 15;
const server = process.argv[2];
if (!server) {
  console.error('usage: node firstFrame.mjs <kestrune-server>');
  process.exit(2);
}

// What the page prints at the first animation frame after the dashboard is in the view area.
const drawnMessage = 'kestrune-bench:dashboard-drawn';

const { port, token, stop } = await startSidecar(server);
const blank = http.createServer((_request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-cache' });
  response.end('<!doctype html><html><head><title>blank</title></head><body></body></html>');
});
const blankPort = await listen(blank);

let browser;
try {
  browser = await launchChromium();

  const blankUrl = `http://127.0.0.1:${blankPort}/`;
  const appUrl = `http://127.0.0.1:${port}/?_dt=${token}`;
  // Each visit in a fresh context: nothing cached, as on a first start. Two figures: the time until
  // this script sees the page done, and the page's own clock (from its navigation's start) at the
  // moment it was done; work that keeps the page busy after its frame delays only the first.
  const visit = async (url, drawn, pageClock) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript((message) => {
      localStorage.setItem('kestrune:wizard_completed', 'true');
      // The dashboard comes with the page's main module, so the first child of the view area is it.
      // The page says so itself at the next animation frame, the one that draws it: a selector wait
      // polls with pauses that grow to half a second and would time its own backoff instead.
      new MutationObserver((_changes, observer) => {
        if (!document.querySelector('[data-main-scroll] > *')) return;
        window.__dashboardAt = performance.now();
        observer.disconnect();
        requestAnimationFrame(() => console.log(message));
      }).observe(document, { childList: true, subtree: true });
    }, drawnMessage);
    const page = await context.newPage();
    const started = performance.now();
    await drawn(page, page.goto(url, { waitUntil: 'commit' }));
    const seen = performance.now() - started;
    const own = await page.evaluate(pageClock);
    await context.close();
    return { seen, own };
  };
  const blankLoaded = async (page, navigated) => {
    await navigated;
    await page.waitForLoadState('load');
  };
  const blankClock = () => performance.getEntriesByType('navigation')[0].loadEventStart;
  // Listening from before the navigation, so that no message can come before the script listens.
  const dashboardDrawn = async (page, navigated) => {
    const said = page.waitForEvent('console', { predicate: (message) => message.text() === drawnMessage });
    await navigated;
    await said;
  };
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
  await stop();
}
