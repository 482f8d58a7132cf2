// The bytes the dashboard takes over the network in its first 5 s in headless chromium, from the
// navigation's start: every response as it came over the wire (headers and compressed body, also
// of requests still under way at the end) and every frame of its live event stream. Each round is
// a fresh browser context, so nothing is cached. Usage: node firstSecondsOnWire.mjs <kestrune-server>
import { delay, launchChromium, median, startSidecar } from './benchSupport.mjs';

const rounds = 3;
const windowMs = 5000;
const goalKB = 350;
const server = process.argv[2];
if (!server) {
  console.error('usage: node firstSecondsOnWire.mjs <kestrune-server>');
  process.exit(2);
}

const { port, token, stop } = await startSidecar(server);
let browser;
try {
  browser = await launchChromium();

  const visit = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => localStorage.setItem('kestrune:wizard_completed', 'true'));
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    // Per request what came so far; once it has finished, its whole length on the wire.
    const responses = new Map();
    let frames = 0;
    let counting = true;
    cdp.on('Network.dataReceived', ({ requestId, encodedDataLength }) => {
      if (counting) responses.set(requestId, (responses.get(requestId) ?? 0) + encodedDataLength);
    });
    cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
      if (counting) responses.set(requestId, encodedDataLength);
    });
    cdp.on('Network.webSocketFrameReceived', ({ response }) => {
      if (counting) frames += Buffer.byteLength(response.payloadData ?? '');
    });
    await page.goto(`http://127.0.0.1:${port}/?_dt=${token}`, { waitUntil: 'commit' });
    const startedAgo = await page.evaluate(() => performance.now());
    await delay(Math.max(0, windowMs - startedAgo));
    counting = false;
    let bytes = frames;
    for (const length of responses.values()) bytes += length;
    const requests = responses.size;
    await context.close();
    return { bytes, requests, frames };
  };

  const visits = [];
  for (let round = 0; round < rounds; round++) visits.push(await visit());
  const bytes = median(visits.map((visited) => visited.bytes));
  const last = visits.at(-1);
  console.log(
    `first ${windowMs / 1000} s on the wire: the dashboard received ${(bytes / 1000).toFixed(1)} KB ` +
      `(median of ${rounds}; the last: ${last.requests} responses, ${(last.frames / 1000).toFixed(1)} KB of ` +
      `live event frames) = ${(bytes / 1000 / goalKB).toFixed(2)}x the goal (goal: at most ${goalKB} KB)`,
  );
} finally {
  await browser?.close();
  await stop();
}
