import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, openApp, type Sidecar, startSidecar } from './harness';

let sidecar: Sidecar | undefined;
let browser: Browser | undefined;

beforeAll(async () => {
  sidecar = await startSidecar();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await sidecar?.stop();
});

test('start screen shows the sidecar health after the token hand-off', async () => {
  if (!browser || !sidecar) throw new Error('set-up failed');
  const page = await openApp(browser, sidecar);

  const status = page.getByTestId('server-status');
  await page.locator('[data-testid="server-status"]:not([data-state="loading"])').waitFor();
  expect(await status.getAttribute('data-state'), (await status.textContent()) ?? '').toBe('ready');
  expect(await page.getByTestId('app-title').textContent()).toBe('Kestrune');
  expect(await page.getByTestId('server-status-value').textContent()).toBe('ok');
  expect(await page.getByTestId('server-version').textContent()).toBe('0.1.5');

  const url = new URL(page.url());
  expect(url.origin).toBe(sidecar.origin);
  expect(url.pathname).toBe('/');
  expect(url.searchParams.has('_dt')).toBe(false);

  // The token lives only in cookies the page cannot read.
  const cookies = await page.context().cookies();
  expect(cookies).not.toHaveLength(0);
  for (const cookie of cookies) expect(cookie).toMatchObject({ httpOnly: true, sameSite: 'Strict' });
  expect(await page.evaluate(() => document.cookie)).toBe('');
});
