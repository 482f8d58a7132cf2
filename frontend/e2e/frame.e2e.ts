// The frame in chromium: views by key, the 3-D floor's gate, page events, Quick Launch, the
// mission the tray asked for early, the remembered sidebar, and the context menu inside the host.
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, until } from './appPages';
import { launchBrowser } from './harness';
import { e2eSuite } from './suite';

const viewport = { width: 1280, height: 800 };
const suite = e2eSuite();

async function openFrame(on?: Browser): Promise<Page> {
  const context = await suite.newContext({ context: { viewport } }, on);
  // The splash has played in this session, so the frame shows at once.
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  return page;
}

const shot = (page: Page, name: string) => page.screenshot({ path: path.join(suite.screenshotDir, `frame-1280-${name}.png`) });

describe('the frame', () => {
  test('the letter f shows the floor; the header and its title are drag regions', async () => {
    const page = await openFrame();
    await shot(page, 'dashboard');
    expect(await page.getByTestId('frame-header').getAttribute('data-kestrune-drag-region')).toBe('');
    const title = page.getByTestId('frame-header').getByText('Kestrune', { exact: true });
    expect(await title.getAttribute('data-kestrune-drag-region')).toBe('');

    await page.keyboard.press('f');
    await page.getByTestId('floor-header').waitFor();
    expect(await page.getByTestId('nav-floor').getAttribute('aria-current')).toBe('page');
  });

  test('without WebGL, Ctrl+3 explains why and "Open Floor View" goes to the floor', async () => {
    const withoutWebGL = await launchBrowser(['--disable-3d-apis']);
    try {
      const page = await openFrame(withoutWebGL);
      await page.keyboard.press('Control+3');
      await page.getByRole('heading', { name: '3D Floor requires WebGL' }).waitFor();
      expect(await page.getByTestId('sidebar').count()).toBe(0);
      expect(await page.getByTestId('frame-header').count()).toBe(0);
      await shot(page, 'no-webgl');
      await page.getByRole('button', { name: 'Open Floor View' }).click();
      await page.getByTestId('floor-header').waitFor();
      expect(await page.getByTestId('sidebar').count()).toBe(1);
    } finally {
      await suite.closeContexts();
      await withoutWebGL.close();
    }
  });

  test('a navigation to the settings takes the section a caller left on the window', async () => {
    const page = await openFrame();
    await page.evaluate(() => {
      Object.assign(window, { __kestrune_settings_scroll_to: 'github' });
      window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
    });
    await page.getByTestId('settings-page').waitFor();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'GitHub', exact: true }).and(page.locator('[aria-current="true"]')).waitFor();
    expect(await page.evaluate(() => '__kestrune_settings_scroll_to' in window)).toBe(false);
  });

  test('the keydown "n" with the meta key opens Quick Launch, and again closes it', async () => {
    const page = await openFrame();
    const sendNewGoal = () =>
      page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', metaKey: true })));
    const quickLaunch = page.getByRole('dialog', { name: /^New Goal/ });
    await sendNewGoal();
    await quickLaunch.waitFor();
    await shot(page, 'quick-launch');
    await sendNewGoal();
    await quickLaunch.waitFor({ state: 'detached' });
  });

  test('a mission the tray asked for before the page was up opens the mission bar', async () => {
    const context = await suite.newContext({ context: { viewport } });
    await context.addInitScript(() => {
      if (!sessionStorage.getItem('kestrune:test-loaded')) localStorage.setItem('kestrune:pending-open-mission', '1');
      sessionStorage.setItem('kestrune:test-loaded', '1');
    });
    const page = await openSidecarPage(context, suite.sidecar);
    await page.getByRole('dialog', { name: 'Mission' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('kestrune:pending-open-mission'))).toBeNull();
  });

  test('the collapsed sidebar stays collapsed over a reload', async () => {
    const page = await openFrame();
    const sidebarWidth = async () => (await page.getByTestId('sidebar').boundingBox())?.width;
    expect(await sidebarWidth()).toBe(240);
    await page.getByTestId('sidebar-collapse').click();
    await until(async () => (await sidebarWidth()) === 72);
    await page.reload();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await sidebarWidth()).toBe(72);
    expect(await page.evaluate(() => localStorage.getItem('kestrune:sidebar_collapsed'))).toBe('true');
    await shot(page, 'collapsed');
  });
});

describe('the context menu', () => {
  const rightClick = (page: Page) =>
    page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });

  test('stays in a browser and is suppressed inside the host', async () => {
    expect(await rightClick(await openFrame())).toBe(false);
    await suite.closeContexts();

    const context = await suite.newContext({ context: { viewport } });
    const host = await fakeHost(context, suite.sidecar);
    const page = await host.open();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await rightClick(page)).toBe(true);
  });
});
