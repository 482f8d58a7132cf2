// Live events through the stand-in's /ws to the dashboard in headless chromium: goals whose design
// writer (the demo agent) prints many lines, and task status changes through the API. Prints the
// page's JavaScript heap (after a forced collection) and the stand-in's resident size before any
// event, after the first 10,000 and after 100,000. Usage: node soak.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, freePort, accepts } from './benchSupport.mjs';

const checkpoints = [10_000, 100_000];
// Each run's transcript keeps at most 5,000 lines, and only kept lines are sent: stay below that.
const linesPerRun = 2000;
// One task status change per this many agent lines, over a fixed set of tasks.
const linesPerTaskChange = 50;
const taskCount = 20;
const taskStatuses = ['running', 'pending'];
// A goal's design writers keep the stream busy; this long with nothing new, it is stuck.
const stallLimitMs = 60_000;

const server = process.argv[2];
if (!server) {
  console.error('usage: node soak.mjs <kestrune-server>');
  process.exit(2);
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-soak-'));
const port = await freePort();
const token = randomBytes(8).toString('hex');
const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
  env: {
    ...process.env,
    KESTRUNE_DATA_DIR: dataDir,
    KESTRUNE_DEMO_AGENT_ONLY: '1',
    // Paced so the page keeps up: the stand-in drops a client that falls far behind.
    KESTRUNE_DEMO_AGENT_PACE_MS: '1',
    KESTRUNE_DEMO_AGENT_LINES: String(linesPerRun),
  },
  stdio: 'ignore',
});
const origin = `http://127.0.0.1:${port}`;

async function api(method, pathname, body) {
  const response = await fetch(origin + pathname, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${pathname}: ${response.status} ${await response.text()}`);
  return response.json();
}

async function residentKiB() {
  const status = await readFile(`/proc/${sidecar.pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1]);
}

const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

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
    // Counts what the stand-in sends the page, so the script knows how many events went through.
    // Output comes batched, many lines to a message: each of its lines counts as one event, as it
    // would in a message of its own.
    window.__liveMessages = 0;
    window.__liveEvents = 0;
    window.__liveSockets = 0;
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(...args) {
        super(...args);
        window.__liveSockets++;
        this.addEventListener('message', (message) => {
          window.__liveMessages++;
          let event;
          try {
            event = JSON.parse(message.data);
          } catch {
            event = undefined;
          }
          const data = event?.type === 'agent:stdout' && typeof event.data === 'string' ? event.data : '';
          let lines = 0;
          for (let at = data.indexOf('\n'); at !== -1; at = data.indexOf('\n', at + 1)) lines++;
          window.__liveEvents += Math.max(1, lines);
        });
      }
    };
  });
  const page = await context.newPage();
  await page.goto(`${origin}/?_dt=${token}`);
  await page.waitForSelector('[data-main-scroll] > *', { state: 'attached' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const received = () => page.evaluate(() => window.__liveEvents);
  for (let look = 0; (await received()) === 0; look++) {
    if (look > 600) throw new Error('the page received nothing on its event stream');
    await delay(50);
  }

  const measure = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const heap = metrics.find((metric) => metric.name === 'JSHeapUsedSize').value;
    const { sockets, messages } = await page.evaluate(() => ({
      sockets: window.__liveSockets,
      messages: window.__liveMessages,
    }));
    return { heap, rss: (await residentKiB()) * 1024, events: await received(), messages, sockets };
  };

  const tasks = [];
  for (let index = 0; index < taskCount; index++) {
    tasks.push((await api('POST', '/api/tasks', { title: `Soak task ${index + 1}`, assignedAdapter: 'claude' })).id);
  }
  // The page has settled on its first reads and the stream's greeting: the state before.
  await delay(2000);
  const before = await measure();
  const start = before.events;
  const at = [];
  let goals = 0;
  let taskChanges = 0;
  let progressAt = Date.now();
  let lastSent = 0;
  for (const checkpoint of checkpoints) {
    for (;;) {
      const sent = (await received()) - start;
      if (sent >= checkpoint) break;
      // Events flow all the while goals run; none for this long means the stream is stuck.
      if (sent > lastSent) {
        lastSent = sent;
        progressAt = Date.now();
      } else if (Date.now() - progressAt > stallLimitMs) {
        throw new Error(`no live event reached the page for ${stallLimitMs / 1000} s (${sent} so far)`);
      }
      // A new goal once the last one's runs are done; its design writers print linesPerRun lines each.
      const pool = await api('GET', '/api/pool/status');
      const running = pool.active + pool.queued;
      if (running === 0) {
        goals++;
        const goal = await api('POST', '/api/goals', { title: `Soak goal ${goals}` });
        await api('POST', `/api/goals/${encodeURIComponent(goal.id)}/start`, {});
      }
      while (taskChanges * linesPerTaskChange < sent) {
        const task = tasks[taskChanges % taskCount];
        const status = taskStatuses[Math.floor(taskChanges / taskCount) % taskStatuses.length];
        await api('PATCH', `/api/tasks/${encodeURIComponent(task)}`, { status });
        taskChanges++;
      }
      await delay(100);
    }
    // Let the page finish what it was sent before it is weighed.
    await delay(2000);
    at.push(await measure());
  }

  console.log(
    `soak: before = page heap ${mib(before.heap)} MiB, stand-in resident ${mib(before.rss)} MiB ` +
      `(${goals} goals, ${taskChanges} task changes in all; the page opened its stream ` +
      `${at.at(-1).sockets} times)`,
  );
  checkpoints.forEach((checkpoint, index) => {
    const { heap, rss, events, messages } = at[index];
    console.log(
      `soak: after ${checkpoint.toLocaleString('en')} events (${(events - start).toLocaleString('en')} received ` +
        `in ${(messages - before.messages).toLocaleString('en')} messages) = ` +
        `page heap ${mib(heap)} MiB, stand-in resident ${mib(rss)} MiB`,
    );
  });
  const [first, last] = at;
  console.log(
    `soak: after 100,000 / after 10,000 = page heap ${(last.heap / first.heap).toFixed(2)}x, stand-in resident ` +
      `${(last.rss / first.rss).toFixed(2)}x (goal: within 1.5x each)`,
  );
} finally {
  await browser?.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
}
