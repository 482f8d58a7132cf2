// The code editor in chromium, over the real engine: a page of its own, built with the front end's
// build settings and served from loopback, holds one editor whose inputs the test changes from
// outside. The save command calls the callback of the latest render; a text the caller puts in is
// one edit that can be undone and is not reported back as the user's.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser } from './harness';

const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const fixturePage = 'goals/codeEditor/browserFixture/index.html';
const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.ttf': 'font/ttf',
};

// What the fixture page puts on its window.
interface FixtureWindow {
  fixture: {
    setContent: (text: string) => void;
    setSaveTarget: (target: 'first' | 'second' | 'none') => void;
    saves: string[];
    changes: string[];
  };
}

let outDir = '';
let server: http.Server;
let origin = '';
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(path.join(tmpdir(), 'kestrune-editor-page-'));
  await build({
    root: frontendDir,
    configFile: path.join(frontendDir, 'vite.config.ts'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rolldownOptions: { input: path.join(frontendDir, fixturePage) } },
  });
  server = http.createServer((request, response) => {
    const pathname = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
    const file = path.join(outDir, pathname === '/' ? fixturePage : pathname);
    if (!file.startsWith(outDir + path.sep)) return response.writeHead(404).end();
    readFile(file).then(
      (bytes) => {
        response.writeHead(200, { 'content-type': contentTypes[path.extname(file)] ?? 'application/octet-stream' });
        response.end(bytes);
      },
      () => response.writeHead(404).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  browser = await launchBrowser();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

async function editorPage(): Promise<Page> {
  const page = await browser.newPage();
  page.setDefaultTimeout(15_000);
  await page.goto(`${origin}/`);
  await page.locator('.monaco-editor .view-lines').waitFor();
  await expect.poll(() => shownText(page)).toBe('const first = 1;');
  return page;
}

// The engine draws blanks as no-break spaces.
const shownText = async (page: Page) =>
  (await page.locator('.monaco-editor .view-lines').innerText()).replace(/\u00a0/g, ' ');
async function saveWith(page: Page, target: 'first' | 'second' | 'none') {
  await page.evaluate((name) => (window as unknown as FixtureWindow).fixture.setSaveTarget(name), target);
  await page.locator(`[data-save-target="${target}"]`).waitFor();
  await page.keyboard.press('Control+s');
}

const fixtureValue = <T>(page: Page, key: 'saves' | 'changes') =>
  page.evaluate((name) => (window as unknown as FixtureWindow).fixture[name], key) as Promise<T>;

describe('the code editor over the engine', () => {
  test('Ctrl+S calls the save callback the caller gave last, and nothing without one', async () => {
    const page = await editorPage();
    // The editor takes the focus once it is made.
    await page.keyboard.press('End');
    await page.keyboard.type(' // one');
    await page.keyboard.press('Control+s');
    await expect.poll(() => fixtureValue<string[]>(page, 'saves')).toEqual(['first:const first = 1; // one\n']);

    await saveWith(page, 'second');
    await saveWith(page, 'none');
    await saveWith(page, 'first');
    await expect.poll(() => fixtureValue<string[]>(page, 'saves')).toEqual([
      'first:const first = 1; // one\n',
      'second:const first = 1; // one\n',
      'first:const first = 1; // one\n',
    ]);
    // Each change the user makes reports the whole text.
    const changes = await fixtureValue<string[]>(page, 'changes');
    expect(changes.at(-1)).toBe('const first = 1; // one\n');
    expect(changes.every((text) => text.startsWith('const first = 1;') && text.endsWith('\n'))).toBe(true);
    await page.close();
  });

  test('the text the user typed coming back late as the content undoes none of the keys typed since', async () => {
    const page = await editorPage();
    const setDrawnContent = async (text: string) => {
      await page.evaluate((next) => (window as unknown as FixtureWindow).fixture.setContent(next), text);
      await page.waitForFunction((next) => document.querySelector<HTMLElement>('[data-content]')?.dataset.content === next, text);
    };
    await page.keyboard.press('End');
    await page.keyboard.type('ab');
    await expect.poll(() => shownText(page)).toBe('const first = 1;ab');
    const reported = await fixtureValue<string[]>(page, 'changes');
    expect(reported).toEqual(['const first = 1;a\n', 'const first = 1;ab\n']);
    // A caller that passes each report back, one render each, the first after "b" was typed.
    for (const text of reported) {
      await setDrawnContent(text);
      expect(await shownText(page)).toBe('const first = 1;ab');
    }
    await setDrawnContent('const other = 3;\n');
    await expect.poll(() => shownText(page)).toBe('const other = 3;');
    await page.close();
  });

  test("a caller's new text is one edit that can be undone, and is not reported as the user's", async () => {
    const page = await editorPage();
    await page.evaluate(() => (window as unknown as FixtureWindow).fixture.setContent('const second = 2;\n'));
    await expect.poll(() => shownText(page)).toBe('const second = 2;');
    await page.evaluate(() => (window as unknown as FixtureWindow).fixture.setContent('const second = 2;\n'));
    expect(await fixtureValue<string[]>(page, 'changes')).toEqual([]);

    await page.keyboard.press('Control+z');
    await expect.poll(() => shownText(page)).toBe('const first = 1;');
    // The undo is the user's own change.
    expect(await fixtureValue<string[]>(page, 'changes')).toEqual(['const first = 1;\n']);
    // The product's theme, with its background.
    const background = await page
      .locator('.monaco-editor .monaco-editor-background')
      .evaluate((element) => getComputedStyle(element).backgroundColor);
    expect(background).toBe('rgb(15, 15, 17)');
    await page.close();
  });
});
