// Drawing a project tree of 5,000 entries in the dashboard's file browser, against drawing a flat
// list of the same names in the same page, in headless chromium. The tree answer is handed over
// inside the page, so the figure holds the drawing and not the sidecar's walk of a folder.
// Usage: node fileTree.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, freePort, accepts, median } from './benchSupport.mjs';

const rounds = 15;
const folders = 50;
const filesPerFolder = 99; // 50 folders and their 4,950 files: 5,000 rows, all shown
const server = process.argv[2];
if (!server) {
  console.error('usage: node fileTree.mjs <kestrune-server>');
  process.exit(2);
}

// Each round names its entries anew, so every row is drawn afresh and the last round's go away.
function treeAnswer(round) {
  const tree = [];
  for (let folder = 0; folder < folders; folder++) {
    const name = `r${round}-pkg${folder}`;
    const children = [];
    for (let file = 0; file < filesPerFolder; file++) {
      const fileName = `r${round}-module${file}.ts`;
      children.push({ name: fileName, path: `${name}/${fileName}`, type: 'file', extension: 'ts', size: 1536 });
    }
    tree.push({ name, path: name, type: 'directory', children });
  }
  return { tree, directory: '/bench/project' };
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
const projectDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-project-'));
const port = await freePort();
const token = randomBytes(8).toString('hex');
const sidecar = spawn(server, ['--port', String(port), '--internal-token', token], {
  env: { ...process.env, KESTRUNE_DATA_DIR: dataDir },
  stdio: 'ignore',
});

let browser;
try {
  for (let look = 0; !(await accepts(port)); look++) {
    if (look > 300) throw new Error('kestrune-server did not accept connections');
    await delay(50);
  }
  const created = await fetch(`http://127.0.0.1:${port}/api/projects`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'bench', directory: projectDir }),
  });
  if (!created.ok) throw new Error(`the project could not be made: ${created.status}`);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    localStorage.setItem('kestrune:wizard_completed', 'true');
    sessionStorage.setItem('kestrune:splash_shown', '1');
    const pageFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = typeof input === 'string' ? input : input.url;
      if (window.__benchTree && /\/files\?depth=3$/.test(url)) {
        return Promise.resolve(new Response(window.__benchTree, { headers: { 'content-type': 'application/json' } }));
      }
      return pageFetch(input, init);
    };
  });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/?_dt=${token}`);
  await page.getByRole('button', { name: 'Refresh' }).waitFor();
  await page.waitForLoadState('networkidle');

  // From the click on Refresh until the last row is in the page and a frame has been drawn.
  const drawTree = (answer) =>
    page.evaluate(async ({ text, last }) => {
      window.__benchTree = text;
      const started = performance.now();
      document.querySelector('button[aria-label="Refresh"]').click();
      await new Promise((resolve) => {
        const done = () => {
          const rows = document.querySelectorAll('[role="treeitem"]');
          return rows[rows.length - 1]?.textContent?.startsWith(last) === true;
        };
        if (done()) return resolve();
        new MutationObserver((_changes, observer) => {
          if (!done()) return;
          observer.disconnect();
          resolve();
        }).observe(document.querySelector('[data-testid="file-browser"]'), { childList: true, subtree: true });
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - started;
    }, answer);
  // The same names as plain rows in a list of the same width, replacing the previous list.
  const drawFlat = (names) =>
    page.evaluate(async (listed) => {
      let list = document.getElementById('bench-flat-list');
      if (!list) {
        list = document.createElement('div');
        list.id = 'bench-flat-list';
        list.style.cssText = 'position:fixed;left:0;top:0;width:260px;height:800px;overflow:auto;font:12px monospace';
        document.body.append(list);
      }
      const started = performance.now();
      const rows = listed.map((name) => {
        const row = document.createElement('div');
        row.style.cssText = 'height:24px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis';
        row.textContent = name;
        return row;
      });
      list.replaceChildren(...rows);
      void list.offsetHeight;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - started;
    }, names);

  const treeTimes = [];
  const flatTimes = [];
  for (let round = 0; round <= rounds; round++) {
    const answer = treeAnswer(round);
    const names = answer.tree.flatMap((folder) => [folder.name, ...folder.children.map((file) => file.name)]);
    const last = names.at(-1);
    const treeTime = await drawTree({ text: JSON.stringify(answer), last });
    const flatTime = await drawFlat(names);
    if (round === 0) continue; // the first round warms the page
    treeTimes.push(treeTime);
    flatTimes.push(flatTime);
  }
  const rows = await page.locator('[role="treeitem"]').count();
  if (rows !== folders * (filesPerFolder + 1)) throw new Error(`the browser drew ${rows} rows`);
  const tree = median(treeTimes);
  const flat = median(flatTimes);
  console.log(
    `file tree of ${rows} entries: browser rows = ${tree.toFixed(1)} ms, flat list of the same names = ` +
      `${flat.toFixed(1)} ms (medians of ${rounds}); browser / flat = ${(tree / flat).toFixed(1)}x`,
  );
} finally {
  await browser?.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
  await rm(projectDir, { recursive: true, force: true });
}
