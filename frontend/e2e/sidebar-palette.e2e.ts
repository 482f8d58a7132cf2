// The sidebar and the command palette in chromium: the palette from the sidebar's Search entry,
// a settings section chosen by typing, the security dot of the active project, and the collapsed
// column, with screenshots at 1280 px.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage } from './appPages';
import { e2eSuite } from './suite';

const viewport = { width: 1280, height: 800 };
const suite = e2eSuite();
// The project's folder: it must exist.
const directory = mkdtempSync(path.join(os.tmpdir(), 'kestrune-harbour-'));

afterAll(() => rmSync(directory, { recursive: true, force: true }));

beforeAll(async () => {
  // A project, so that the sidebar has a security gate to show.
  const created = await fetch(`${suite.sidecar.origin}/api/projects`, {
    method: 'POST',
    headers: { authorization: `Bearer ${suite.sidecar.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'Harbour', directory }),
  });
  if (created.status !== 201) throw new Error(`project not created: ${created.status} ${await created.text()}`);
});

async function openFrame(size = viewport): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: size } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('sidebar').waitFor();
  return page;
}

const shot = (page: Page, name: string) =>
  page.screenshot({ path: path.join(suite.screenshotDir, `sidebar-palette-${name}.png`) });

describe('the sidebar and the palette', () => {
  test('Search opens the palette; "remote" and Enter open the settings at the remote hosts', async () => {
    const page = await openFrame();
    // The active project's gate arrives as a dot on the Security entry.
    await page.getByTestId('security-gate-dot').waitFor();
    expect(await page.getByTestId('security-gate-dot').getAttribute('data-gate')).toBe('pass');
    await shot(page, '1280-sidebar');

    await page.getByTestId('sidebar-search').click();
    await page.getByTestId('command-palette').waitFor();
    expect(await page.getByTestId('palette-item').count()).toBe(31);
    expect(await page.getByTestId('palette-query').evaluate((field) => field === document.activeElement)).toBe(true);
    await shot(page, '1280-palette');

    await page.keyboard.type('remote');
    expect(await page.getByTestId('palette-item').evaluateAll((rows) => rows.map((row) => row.dataset.itemId))).toEqual([
      'settings:remote-hosts',
    ]);
    await page.keyboard.press('Enter');
    await page.getByTestId('settings-page').waitFor();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Remote Hosts', exact: true }).and(page.locator('[aria-current="true"]')).waitFor();
    expect(await page.getByTestId('command-palette').count()).toBe(0);
    expect(await page.evaluate(() => '__kestrune_settings_scroll_to' in window)).toBe(false);
  });

  test('Escape closes the palette without leaving the view; a second Search press closes it too', async () => {
    const page = await openFrame();
    await page.getByTestId('nav-vault').click();
    await page.getByRole('heading', { name: 'Vault' }).waitFor();
    await page.keyboard.press('Control+k');
    await page.getByTestId('command-palette').waitFor();
    await page.keyboard.press('Escape');
    expect(await page.getByTestId('command-palette').count()).toBe(0);
    expect(await page.getByTestId('nav-vault').getAttribute('aria-current')).toBe('page');

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:command-palette')));
    await page.getByTestId('command-palette').waitFor();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:command-palette')));
    await page.getByTestId('command-palette').waitFor({ state: 'detached' });
  });

  test('collapsed, the column narrows to its marks', async () => {
    const page = await openFrame();
    await page.getByTestId('sidebar-collapse').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]')?.getBoundingClientRect().width === 72);
    expect(await page.getByTestId('sidebar-search').textContent()).toBe('K');
    await page.getByTestId('nav-security').hover();
    await shot(page, '1280-collapsed');
  });

  test('on a narrow window the column slides in as a drawer, its entries unsqueezed', async () => {
    const page = await openFrame({ width: 600, height: 700 });
    const box = (testId: string) => page.getByTestId(testId).boundingBox();
    expect((await box('sidebar'))?.x).toBeLessThan(-200);
    await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]')?.getBoundingClientRect().x === 0);
    await shot(page, '600-drawer');
    // Touch-sized rows make the column taller than the window: it scrolls rather than squeezing.
    const heading = await page.getByText('Navigation', { exact: true }).boundingBox();
    const first = await box('nav-dashboard');
    expect(heading && first && heading.y + heading.height <= first.y).toBe(true);
    await page.getByTestId('nav-vault').click();
    await page.getByRole('heading', { name: 'Vault' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]')?.getBoundingClientRect().x !== 0);
  });
});
