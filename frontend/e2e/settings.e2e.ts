// The settings view in chromium, served by the stand-in: where it opens and what it highlights,
// the scroll-spy after a hand scroll, and that its controls change what the stand-in keeps.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { openSidecarPage, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();

async function openFrame(width = 1280): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width, height: 800 } } });
  // The splash has played in this session, so the frame shows at once.
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  // The page's clock runs on by itself; a test moves it on to fire the view's timed scrolls in
  // their order, where a wait of the same length could end before a busy page has fired them.
  await context.clock.install();
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  // The page's first reads have come in, as they have when a person opens the settings: sections
  // that grow when their data arrives would otherwise move the section after its opening scrolls.
  await page.waitForLoadState('networkidle');
  return page;
}

/** Navigates to the settings as the rest of the front end does, at `section` when given. */
async function openSettings(page: Page, section?: string): Promise<void> {
  await page.evaluate((target) => {
    if (target !== undefined) Object.assign(window, { __kestrune_settings_scroll_to: target });
    window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
  }, section);
  await page.getByTestId('settings-page').waitFor();
}

const highlighted = (page: Page) =>
  page
    .getByRole('navigation', { name: 'Settings sections' })
    .locator('[aria-current="true"]')
    .allTextContents();

/** How far the section's top stands below the content column's top, in pixels. */
const offsetBelowColumnTop = (page: Page, section: string) =>
  page.evaluate((id) => {
    const column = document.querySelector('[data-settings-scroll]')!;
    const element = document.querySelector(`[data-section="${id}"]`)!;
    return element.getBoundingClientRect().top - column.getBoundingClientRect().top;
  }, section);

const columnScrollTop = (page: Page) =>
  page.evaluate(() => document.querySelector('[data-settings-scroll]')!.scrollTop);

/** Waits until the column has stopped moving for a few frames. */
async function scrollSettled(page: Page): Promise<void> {
  let last = -1;
  let still = 0;
  await until(async () => {
    const now = await columnScrollTop(page);
    still = now === last ? still + 1 : 0;
    last = now;
    return still >= 4;
  });
}

describe('the settings view', () => {
  test('opened at a section, highlights it at once and brings it 12 px below the column top', async () => {
    const page = await openFrame();
    await openSettings(page, 'browser-access');
    expect(await highlighted(page)).toEqual(['Browser Access']);
    // The last of the opening scrolls starts 800 ms after opening.
    await page.clock.runFor(900);
    await scrollSettled(page);
    expect(Math.abs((await offsetBelowColumnTop(page, 'browser-access')) - 12)).toBeLessThanOrEqual(1);
    expect(await highlighted(page)).toEqual(['Browser Access']);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'settings-1280-browser-access.png') });

    // A section above grows while the view scrolls to a section, as one does when its data
    // comes in: the section still comes to rest 12 px below the column top.
    await openSettings(page);
    await page.clock.runFor(1100);
    await page.evaluate(async () => {
      const item = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find(
        (button) => button.textContent === 'Server',
      ) as HTMLElement;
      item.click();
      for (let frame = 0; frame < 3; frame++) await new Promise((done) => requestAnimationFrame(done));
      const late = document.createElement('div');
      late.style.height = '240px';
      document.querySelector('[data-section="desktop"]')!.append(late);
    });
    await scrollSettled(page);
    expect(Math.abs((await offsetBelowColumnTop(page, 'server')) - 12)).toBeLessThanOrEqual(1);
  });

  test('opened without a section after a scrolled one, stands at the top until a hand scroll moves the highlight', async () => {
    const page = await openFrame();
    await openSettings(page, 'server');
    await page.clock.runFor(900);
    await scrollSettled(page);
    expect(await columnScrollTop(page)).toBeGreaterThan(0);

    // The view is open already, so this navigation is handled by a render after the event.
    await openSettings(page);
    await until(async () => (await highlighted(page)).length === 0);
    // Past the opening's own scrolls to the top.
    await page.clock.runFor(1100);
    expect(await columnScrollTop(page)).toBe(0);
    expect(await highlighted(page)).toEqual([]);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'settings-1280-top.png') });

    const column = await page.locator('[data-settings-scroll]').boundingBox();
    await page.mouse.move(column!.x + column!.width / 2, column!.y + column!.height / 2);
    await page.mouse.wheel(0, 900);
    await until(async () => (await highlighted(page)).length === 1);
    await scrollSettled(page);
    // The first item, in list order, whose section reaches into the top 30 % of the column.
    const expected = await page.evaluate(() => {
      const scroller = document.querySelector('[data-settings-scroll]')!.getBoundingClientRect();
      const bandBottom = scroller.top + scroller.height * 0.3;
      const items = [...document.querySelectorAll('nav[aria-label="Settings sections"] [role="group"] button')];
      return items.find((item) => {
        const id = [...document.querySelectorAll('[data-section]')].find(
          (section) => section.querySelector('h2')?.textContent === item.textContent,
        );
        if (!id) return false;
        const box = id.getBoundingClientRect();
        return box.bottom > scroller.top && box.top < bandBottom;
      })?.textContent;
    });
    expect(await highlighted(page)).toEqual([expected]);
  });

  test('a toggled switch is what the stand-in holds after a reload; a pool value out of range springs back', async () => {
    const page = await openFrame();
    await openSettings(page, 'autonomy');
    const autopilot = page.getByTestId('autopilot-row').getByRole('switch');
    expect(await autopilot.getAttribute('aria-checked')).toBe('false');
    const saved = page.waitForResponse(
      (response) => response.url().endsWith('/api/config') && response.request().method() === 'PATCH',
    );
    await autopilot.click();
    expect((await saved).status()).toBe(200);

    const runs = page.getByLabel('Max simultaneous agent runs:');
    const taken = page.waitForResponse((response) => response.url().endsWith('/api/pool/config'));
    await runs.fill('7');
    expect((await taken).status()).toBe(200);
    await until(async () => (await runs.inputValue()) === '7');

    const refused = page.waitForResponse((response) => response.url().endsWith('/api/pool/config'));
    await runs.fill('25');
    expect((await refused).status()).toBe(400);
    // The field springs back once the page has read the refusal.
    await until(async () => (await runs.inputValue()) === '7');

    await page.reload();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await openSettings(page, 'agent-pool');
    const autopilotAfterReload = page.getByTestId('autopilot-row').getByRole('switch');
    await until(async () => (await autopilotAfterReload.getAttribute('aria-checked')) === 'true');
    await until(async () => (await page.getByLabel('Max simultaneous agent runs:').inputValue()) === '7');
    const pool = await page.evaluate(async () => (await fetch('/api/pool/status')).json());
    expect([pool.max_concurrent, pool.max_per_goal]).toEqual([7, 3]);
  });

  test.each([1280, 600])('at %i px', async (width) => {
    const page = await openFrame(width);
    await openSettings(page, 'model-selection');
    await page.clock.runFor(900);
    await scrollSettled(page);
    await page.evaluate(() => document.fonts.ready);
    const nav = await page.getByRole('navigation', { name: 'Settings sections' }).boundingBox();
    expect(nav?.width).toBe(200);
    const content = await page.getByTestId('settings-page').boundingBox();
    expect(content!.width).toBeLessThanOrEqual(720);
    await page.screenshot({ path: path.join(suite.screenshotDir, `settings-${width}-model-selection.png`) });
  });
});
