// The chosen language in the built front end: the page's direction and language, and which
// translation chunks the browser fetches (English and the chosen one, nothing else, all on loopback).
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Locator } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { supportedLocales } from '../shell/i18n/locales';
import { fakeHost, hostOrigin, openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const assetsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist', 'assets');

const suite = e2eSuite();
/** Built chunk file name -> the language whose table it holds. */
let localeChunks: Map<string, string>;

beforeAll(async () => {
  const codes = new Set(supportedLocales.map((entry) => entry.code));
  localeChunks = new Map();
  for (const file of await readdir(assetsDir)) {
    const code = /^([a-z]{2})-[\w-]+\.js$/.exec(file)?.[1];
    if (code && codes.has(code)) localeChunks.set(file, code);
  }
});

/** A context whose browser prefers `browserLanguage` and whose storage holds `stored`, if any. */
async function languageContext(browserLanguage: string, stored: string | null): Promise<BrowserContext> {
  const context = await suite.newContext({ context: { locale: browserLanguage } });
  if (stored !== null) {
    await context.addInitScript((code) => localStorage.setItem('kestrune:locale', code), stored);
  }
  return context;
}

function watchRequests(target: BrowserContext): string[] {
  const requested: string[] = [];
  target.on('request', (request) => requested.push(request.url()));
  return requested;
}

const fetchedTables = (requested: string[]) =>
  requested
    .map((address) => localeChunks.get(path.basename(new URL(address).pathname)))
    .filter((code): code is string => code !== undefined)
    .sort();

describe('interface language', () => {
  test('each of the twenty tables is a chunk of its own, and none is in the entry module', async () => {
    expect([...localeChunks.values()].sort()).toEqual(supportedLocales.map((entry) => entry.code).sort());
    const indexPage = await readFile(path.join(assetsDir, '..', 'index.html'), 'utf8');
    const entry = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(indexPage)?.[1];
    expect(entry).toBeDefined();
    const entryCode = await readFile(path.join(assetsDir, entry!), 'utf8');
    expect(entryCode).not.toContain('Choose your preferred language');
  });

  test.each<[string, string, string[], string | null, string]>([
    ['a stored "ar"', 'rtl', ['ar', 'en'], 'ar', 'en-US'],
    ['a stored "xx" and a Brazilian browser', 'ltr', ['en', 'pt'], 'xx', 'pt-BR'],
    ['nothing stored and an English browser', 'ltr', ['en'], null, 'en-GB'],
  ])('with %s the page is %s and fetches only the tables %j', async (_case, dir, tables, stored, browserLanguage) => {
    const ownContext = await languageContext(browserLanguage, stored);
    const requested = watchRequests(ownContext);
    const page = await openSidecarPage(ownContext, suite.sidecar);

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.waitForLoadState('networkidle');
    const html = page.locator('html');
    expect(await html.getAttribute('dir')).toBe(dir);
    expect(await html.getAttribute('lang')).toBe(tables.find((code) => code !== 'en') ?? 'en');
    expect(fetchedTables(requested)).toEqual(tables);
    // Nothing leaves the machine: every request goes to the sidecar on loopback.
    expect(requested.filter((address) => !address.startsWith(`${suite.sidecar.origin}/`))).toEqual([]);
  });

  test('inside the host the tables come from the asset origin, not through the sidecar', async () => {
    const ownContext = await languageContext('en-US', 'ar');
    const host = await fakeHost(ownContext, suite.sidecar);
    const requested = watchRequests(ownContext);
    const page = await host.open();

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.waitForLoadState('networkidle');
    expect(await page.locator('html').getAttribute('dir')).toBe('rtl');
    expect(fetchedTables(requested)).toEqual(['ar', 'en']);
    expect(requested.filter((address) => !address.startsWith(`${hostOrigin}/`))).toEqual([]);
    // The page's other start-up calls go to the sidecar as ever; none of them is about the language.
    expect(host.calls.filter((call) => String(call.args.path ?? '').includes('i18n'))).toEqual([]);
  });
});

/**
 * Whether the element's text is drawn in its own order from left to right: each character stands
 * right of the one before it. Blanks are skipped, as they have no width of their own at a wrap.
 */
function drawnLeftToRight(element: Locator): Promise<boolean> {
  return element.evaluate((root) => {
    const lefts: number[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      for (let at = 0; at < text.length; at++) {
        if (text[at]?.trim() === '') continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        lefts.push(range.getBoundingClientRect().left);
      }
    }
    return lefts.length > 1 && lefts.every((left, at) => at === 0 || left > (lefts[at - 1] ?? left));
  });
}

describe('right to left', () => {
  test('in Arabic, paths, file names and prices still read left to right', async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'kestrune-rtl-'));
    try {
      mkdirSync(path.join(folder, '.github'));
      writeFileSync(path.join(folder, '.github', 'ci.yml'), 'on: push\n');
      writeFileSync(path.join(folder, '__init__.py'), '');
      await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'rtl', directory: folder });
      const ownContext = await languageContext('en-US', 'ar');
      await ownContext.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
      const page = await openSidecarPage(ownContext, suite.sidecar);
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      expect(await page.locator('html').getAttribute('dir')).toBe('rtl');

      const files = page.getByTestId('file-browser');
      const folderLine = files.getByText(folder, { exact: true });
      await folderLine.waitFor();
      expect(await drawnLeftToRight(folderLine)).toBe(true);
      for (const name of ['.github', '__init__.py']) {
        const row = files.getByText(name, { exact: true });
        await row.waitFor();
        expect(await drawnLeftToRight(row), name).toBe(true);
      }

      await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'ledger' })));
      const price = page.getByText('$3/M in · $15/M out', { exact: true });
      await price.waitFor();
      expect(await drawnLeftToRight(price)).toBe(true);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
