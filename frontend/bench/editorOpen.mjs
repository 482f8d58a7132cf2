// Opening the first text file in the dashboard: from the click on its row in the file browser to
// a ready editor showing its text (the editor's module, engine and worker fetched then, since none
// of them is in the first load), against loading a blank page from a loopback server, in the same
// run, in headless chromium. Each round is a fresh browser context, so nothing is cached.
// Usage: node editorOpen.mjs <kestrune-server>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { delay, listen, freePort, accepts, median } from './benchSupport.mjs';

const rounds = 10;
const server = process.argv[2];
if (!server) {
  console.error('usage: node editorOpen.mjs <kestrune-server>');
  process.exit(2);
}

// The files that make the editor: its module and the engine's chunks, workers, styles and font.
const editorFile = /\/assets\/(CodeEditor|editor\.api|editor|.*\.worker|codicon)[-.][^/]*$/;

const dataDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-'));
const projectDir = await mkdtemp(path.join(tmpdir(), 'kestrune-bench-project-'));
const lines = Array.from({ length: 200 }, (_, index) => `export const value${index} = ${index} * 2; // line ${index}`);
await writeFile(path.join(projectDir, 'module.ts'), `${lines.join('\n')}\n`);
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

  const blankVisit = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const started = performance.now();
    await page.goto(`http://127.0.0.1:${blankPort}/`, { waitUntil: 'load' });
    const time = performance.now() - started;
    await context.close();
    return time;
  };

  const editorVisit = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => {
      localStorage.setItem('kestrune:wizard_completed', 'true');
      sessionStorage.setItem('kestrune:splash_shown', '1');
    });
    const fetched = [];
    context.on('request', (request) => fetched.push(request.url()));
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/?_dt=${token}`);
    const row = page.getByRole('treeitem').filter({ hasText: 'module.ts' });
    await row.waitFor();
    await page.waitForLoadState('networkidle');
    const beforeOpening = fetched.filter((url) => editorFile.test(url));
    const started = performance.now();
    await row.click();
    await page.locator('.monaco-editor .view-lines').filter({ hasText: 'value0' }).waitFor();
    const time = performance.now() - started;
    const editorFiles = fetched.filter((url) => editorFile.test(url)).length;
    await context.close();
    return { time, beforeOpening, editorFiles };
  };

  await editorVisit(); // warms the server and the browser's own start-up
  const blankTimes = [];
  const editorTimes = [];
  let editorFiles = 0;
  for (let round = 0; round < rounds; round++) {
    blankTimes.push(await blankVisit());
    const visit = await editorVisit();
    if (visit.beforeOpening.length > 0) {
      throw new Error(`the dashboard fetched the editor before a file was opened: ${visit.beforeOpening.join(', ')}`);
    }
    editorTimes.push(visit.time);
    editorFiles = visit.editorFiles;
  }
  const editor = median(editorTimes);
  const blankTime = median(blankTimes);
  console.log(
    `first text file: click to a ready editor = ${editor.toFixed(1)} ms (${editorFiles} editor files fetched ` +
      `then, none before), blank page = ${blankTime.toFixed(1)} ms (medians of ${rounds}); ` +
      `editor / blank = ${(editor / blankTime).toFixed(1)}x`,
  );
} finally {
  await browser?.close();
  blank.close();
  sidecar.kill('SIGTERM');
  await new Promise((resolve) => (sidecar.exitCode !== null ? resolve() : sidecar.once('exit', resolve)));
  await rm(dataDir, { recursive: true, force: true });
  await rm(projectDir, { recursive: true, force: true });
}
