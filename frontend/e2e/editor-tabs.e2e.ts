// The dashboard's editor tabs in chromium against the stand-in: files opened from the tree, typed
// in the bundled editor and saved to disk once per Ctrl+S; a picture and an HTML preview; quick open
// and search in files; unsaved text that is never dropped unasked. The page may reach nothing but
// the stand-in: the engine, its workers and its font come from the front end's own assets.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, Request, Response } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { navigateEvent } from '../shell/pageEvents';
import { openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let folder = '';
let crowdedFolder = '';

const logo =
  '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#FFB800"/></svg>\n';

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'kestrune-editor-'));
  writeFileSync(path.join(folder, 'app.ts'), 'export const answer = 42;\n');
  writeFileSync(path.join(folder, 'notes.md'), '# Notes\n\nTODO: write the rest\n');
  writeFileSync(path.join(folder, 'style.css'), 'body { margin: 0; }\n');
  writeFileSync(path.join(folder, 'logo.svg'), logo);
  writeFileSync(path.join(folder, 'page.html'), '<h1>Saved heading</h1>\n');
  crowdedFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-crowded-'));
  mkdirSync(crowdedFolder, { recursive: true });
  for (let index = 0; index < 11; index++) writeFileSync(path.join(crowdedFolder, `f${index}.txt`), `file ${index}\n`);
  await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'Site', directory: folder });
  await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'Crowded', directory: crowdedFolder });
});

afterAll(() => {
  rmSync(folder, { recursive: true, force: true });
  rmSync(crowdedFolder, { recursive: true, force: true });
});

interface Traffic {
  /** Requests for anywhere but the stand-in: refused, and a test failure. */
  outside: string[];
  puts: Request[];
  assets: Response[];
  workers: string[];
}

async function editorPage(): Promise<{ page: Page; traffic: Traffic }> {
  const context = await suite.newContext({ context: { viewport: { width: 1400, height: 860 } } });
  const traffic: Traffic = { outside: [], puts: [], assets: [], workers: [] };
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${suite.sidecar.origin}/`) || url.startsWith('data:') || url.startsWith('blob:')) {
      return route.continue();
    }
    traffic.outside.push(url);
    return route.abort();
  });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  context.on('request', (request) => {
    if (request.method() === 'PUT') traffic.puts.push(request);
  });
  context.on('response', (response) => {
    if (new URL(response.url()).pathname.startsWith('/assets/')) traffic.assets.push(response);
  });
  const page = await openSidecarPage(context, suite.sidecar);
  page.on('worker', (worker) => traffic.workers.push(worker.url()));
  await page.getByTestId('dashboard-content').waitFor();
  return { page, traffic };
}

/** Makes `name` the dashboard's project (its pill shows while no tab is open), with its tree drawn. */
async function chooseProject(page: Page, name: string, firstFile: string) {
  await page.getByRole('button', { name, exact: true }).click();
  await row(page, firstFile).waitFor();
}

const row = (page: Page, name: string) =>
  page.getByRole('treeitem').filter({ has: page.getByText(name, { exact: true }) });
const tab = (page: Page, name: string) => page.getByRole('tab').filter({ hasText: name });
const tabNames = async (page: Page) =>
  (await page.getByRole('tab').allTextContents()).map((text) => text.replace(/x$/, ''));
const saveStatus = (page: Page) => page.getByTestId('editor-save-status').textContent();
/** The text the shown editor draws; the engine draws blanks as no-break spaces. */
const editorText = async (page: Page) =>
  (await page.locator('.monaco-editor .view-lines').first().innerText()).replace(/\u00a0/g, ' ');

async function typeInEditor(page: Page, text: string) {
  await page.locator('.monaco-editor .view-lines').first().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

async function openFromTree(page: Page, name: string) {
  await row(page, name).click();
  await expect.poll(() => tab(page, name).count()).toBe(1);
}

describe('editing project files in tabs', () => {
  test('open, type, save once, close; a picture and a preview; quick open and search; nothing leaves the machine', async () => {
    const { page, traffic } = await editorPage();
    await chooseProject(page, 'Site', 'app.ts');
    for (const name of ['style.css', 'notes.md', 'app.ts']) await openFromTree(page, name);
    expect(await tabNames(page)).toEqual(['style.css', 'notes.md', 'app.ts']);
    await page.locator('.monaco-editor').first().waitFor();
    await expect.poll(() => editorText(page)).toContain('export const answer = 42;');

    // The editor draws in the product's dark theme.
    const background = await page
      .locator('.monaco-editor .monaco-editor-background')
      .first()
      .evaluate((element) => getComputedStyle(element).backgroundColor);
    expect(background).toBe('rgb(15, 15, 17)');

    await typeInEditor(page, '// edited\n');
    await page.getByTestId('editor-tab-dirty').waitFor();
    await page.keyboard.press('Control+s');
    await expect.poll(() => saveStatus(page)).toBe('Saved');
    expect(readFileSync(path.join(folder, 'app.ts'), 'utf8')).toBe('export const answer = 42;\n// edited\n');
    expect(traffic.puts).toHaveLength(1);
    expect(await page.getByTestId('editor-tab-dirty').count()).toBe(0);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'editor-tabs-saved.png') });

    await page.keyboard.press('Control+w');
    await expect.poll(() => tabNames(page)).toEqual(['style.css', 'notes.md']);

    await row(page, 'logo.svg').click();
    await expect.poll(() => tab(page, 'logo.svg').textContent()).toBe('logo.svgIMGx');
    const picture = page.getByRole('img', { name: 'logo.svg' });
    await expect.poll(() => picture.evaluate((image) => (image as HTMLImageElement).naturalWidth)).toBe(64);

    await row(page, 'page.html').click();
    await expect.poll(() => tab(page, 'page.html').textContent()).toBe('page.htmlHTMLx');
    await page.locator('.monaco-editor').first().waitFor();
    await expect.poll(() => editorText(page)).toContain('Saved heading');
    await page.locator('.monaco-editor .view-lines').first().click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('<h1>Unsaved heading</h1>');
    await page.getByRole('button', { name: 'Preview' }).click();
    const preview = page.frameLocator('iframe[title="HTML Preview"]');
    await expect.poll(() => preview.locator('h1').textContent()).toBe('Unsaved heading');
    expect(readFileSync(path.join(folder, 'page.html'), 'utf8')).toBe('<h1>Saved heading</h1>\n');

    await page.keyboard.press('Control+p');
    const finder = page.getByPlaceholder('Search files by name...');
    await finder.fill('apts');
    await expect.poll(() => page.getByRole('option').allTextContents()).toEqual(['app.tsapp.ts']);
    await finder.press('Enter');
    await expect.poll(() => page.getByRole('tab', { selected: true }).textContent()).toBe('app.tsx');
    await expect.poll(() => editorText(page)).toContain('// edited');

    await page.keyboard.press('Control+Shift+F');
    const search = page.getByPlaceholder('Search in files...');
    await search.fill('TODO');
    await search.press('Enter');
    const hit = page.getByRole('listitem').filter({ hasText: 'notes.md' });
    await expect.poll(() => hit.textContent()).toContain(':3');
    await hit.click();
    await expect.poll(() => page.getByRole('tab', { selected: true }).textContent()).toBe('notes.mdx');
    await expect.poll(() => editorText(page)).toContain('TODO: write the rest');

    // Everything came from the stand-in: the engine's chunk, its workers and its font among them
    // (the icon font is fetched once an icon is drawn; asked for here so it surely is).
    await page.evaluate(() => document.fonts.load('16px codicon'));
    await expect.poll(() => traffic.assets.some((response) => /\/codicon-[^/]+\.ttf$/.test(response.url()))).toBe(true);
    expect(traffic.outside).toEqual([]);
    expect(traffic.workers.length).toBeGreaterThan(0);
    for (const worker of traffic.workers) expect(worker.startsWith(`${suite.sidecar.origin}/assets/`)).toBe(true);
    const typeOf = (pattern: RegExp) =>
      traffic.assets.filter((response) => pattern.test(response.url())).map((response) => response.headers()['content-type']);
    expect(typeOf(/\/CodeEditor-[^/]+\.js$/)).toEqual(['text/javascript; charset=utf-8']);
    expect(new Set(typeOf(/\.worker-[^/]+\.js$/))).toEqual(new Set(['text/javascript; charset=utf-8']));
    expect(typeOf(/\/codicon-[^/]+\.ttf$/)).toEqual(['font/ttf']);
    expect(new Set(typeOf(/\.css$/))).toEqual(new Set(['text/css; charset=utf-8']));
    expect(traffic.assets.every((response) => response.status() === 200)).toBe(true);
  });

  test('unsaved text: a close asks, the tabs and their text outlive the view, and leaving the page asks', async () => {
    const { page } = await editorPage();
    await chooseProject(page, 'Site', 'style.css');
    await openFromTree(page, 'style.css');
    await page.locator('.monaco-editor').first().waitFor();
    await typeInEditor(page, 'kept text');
    await page.getByTestId('editor-tab-dirty').waitFor();

    const questions: string[] = [];
    page.on('dialog', (dialog) => {
      questions.push(`${dialog.type()}: ${dialog.message()}`);
      void dialog.dismiss();
    });
    await page.getByTitle('Close tab').click();
    await expect.poll(() => questions).toEqual(['confirm: Discard unsaved changes to style.css?']);
    expect(await tabNames(page)).toEqual(['style.css']);

    // Another view and back: the same tab with the same unsaved text.
    const navigate = (view: string) =>
      page.evaluate(([name, target]) => window.dispatchEvent(new CustomEvent(name!, { detail: target })), [
        navigateEvent,
        view,
      ]);
    await navigate('settings');
    await expect.poll(() => page.getByTestId('editor-tabs').count()).toBe(0);
    await navigate('dashboard');
    await expect.poll(() => tabNames(page)).toEqual(['style.css']);
    await expect.poll(() => editorText(page)).toContain('kept text');

    // Leaving the page asks; dismissed, the page stays.
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => questions.length).toBe(2);
    expect(questions[1]).toMatch(/^beforeunload/);
    expect(page.isClosed()).toBe(false);
  });

  test('with ten tabs of unsaved text an eleventh file opens nothing and says so', async () => {
    const { page } = await editorPage();
    await chooseProject(page, 'Crowded', 'f0.txt');
    for (let index = 0; index < 10; index++) {
      await openFromTree(page, `f${index}.txt`);
      await expect.poll(() => editorText(page)).toContain(`file ${index}`);
      await typeInEditor(page, '!');
      await expect.poll(() => page.getByTestId('editor-tab-dirty').count()).toBe(index + 1);
    }
    await row(page, 'f10.txt').click();
    await expect.poll(() => saveStatus(page)).toBe('Close a tab first');
    expect(await page.getByRole('tab').count()).toBe(10);
    expect(await tab(page, 'f10.txt').count()).toBe(0);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'editor-tabs-full.png') });
  });
});
