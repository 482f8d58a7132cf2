// The update banner in host mode: the host offers an update, the user reads its notes and the
// changelog, installs it and restarts; a failed install says why. Screenshots at 1280 px.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { type FakeHost, fakeHost, type HostAnswer, until } from './appPages';
import { e2eSuite } from './suite';

const viewport = { width: 1280, height: 800 };
const offered = { version: '0.2.0', body: '## Fixes\n- one' };
const suite = e2eSuite();

/** The frame in host mode with the page's clock in the test's hands, before the first check. */
async function openHostFrame(
  answers: Record<string, HostAnswer>,
): Promise<{ host: FakeHost; page: Page; requested: string[] }> {
  const context = await suite.newContext({ context: { viewport } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  await context.clock.install();
  const requested: string[] = [];
  context.on('request', (request) => requested.push(new URL(request.url()).pathname));
  const host = await fakeHost(context, suite.sidecar, { answers });
  const page = await host.open();
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  // The channel comes from the settings answer; the first check is due 5 s after that.
  await until(() => host.calls.some((call) => call.command === 'api_fetch' && call.args.path === '/api/config'));
  return { host, page, requested };
}

const shot = (page: Page, name: string) => page.screenshot({ path: path.join(suite.screenshotDir, `updates-1280-${name}.png`) });

const invoked = (host: FakeHost, command: string) => host.calls.filter((call) => call.command === command);

test('an offered update: the banner after 5 s, its notes, the changelog, install and restart', async () => {
  const { host, page } = await openHostFrame({ check_for_update: () => offered, install_update: () => null });
  const banner = page.getByTestId('update-banner');
  await page.clock.runFor(5000);
  await banner.waitFor();
  expect(await banner.getByText('Kestrune v0.2.0 is available', { exact: true }).count()).toBe(1);
  expect(invoked(host, 'check_for_update').map((call) => call.args)).toEqual([{ channel: 'stable' }]);
  await shot(page, 'banner');

  await page.getByTestId('whats-new-trigger').click();
  const whatsNew = page.getByRole('dialog', { name: 'What’s new' });
  await whatsNew.getByRole('heading', { name: 'Fixes' }).waitFor();
  expect(await whatsNew.getByRole('listitem').allTextContents()).toEqual(['one']);
  await shot(page, 'whats-new');

  await page.getByTestId('whats-new-view-changelog').click();
  const changelog = page.getByTestId('changelog-modal');
  await changelog.getByTestId('changelog-entry-0.1.5').waitFor();
  expect(await changelog.getByTestId('changelog-entry-0.1.4').count()).toBe(1);
  await shot(page, 'changelog');
  await page.getByTestId('changelog-tab-preview').click();
  await changelog.getByText('No preview releases yet.').waitFor();
  await page.keyboard.press('Escape');
  await whatsNew.waitFor({ state: 'detached' });
  expect(await changelog.count()).toBe(0);

  await page.getByRole('button', { name: 'Update now' }).click();
  await page.getByRole('button', { name: 'Restart to apply' }).click();
  await until(() => invoked(host, 'process:restart').length === 1);
  expect(invoked(host, 'install_update').map((call) => call.args)).toEqual([{ channel: 'stable' }]);
  expect(invoked(host, 'process:restart')[0]?.args).toEqual({});
});

test('a failed install shows the host’s error under the banner and offers "Update now" again', async () => {
  const { page } = await openHostFrame({
    check_for_update: () => offered,
    install_update: () => {
      throw new Error('signature verification failed: the update was not signed with the configured key');
    },
  });
  await page.clock.runFor(5000);
  await page.getByRole('button', { name: 'Update now' }).click();
  const banner = page.getByTestId('update-banner');
  await banner.getByText('signature verification failed: the update was not signed with the configured key').waitFor();
  expect(await page.getByRole('button', { name: 'Update now' }).count()).toBe(1);
  await shot(page, 'install-failed');
});

test('on the 3-D floor the banner stays, and Escape in What’s new does not leave the floor', async () => {
  const { page } = await openHostFrame({ check_for_update: () => offered });
  await page.clock.runFor(5000);
  await page.keyboard.press('Control+3');
  await until(async () => (await page.getByTestId('sidebar').count()) === 0);
  // The scene's first frame in software WebGL holds the page for a while on a busy machine; the
  // core's label is drawn once it is done. The scene keeps drawing, and on such a machine a
  // pointer click's wait for two equal frames outlasts any limit, so the button gets its click
  // event without that wait.
  await page.getByText('KESTRUNE_CORE', { exact: true }).waitFor({ timeout: 45_000 });
  await page.getByTestId('whats-new-trigger').dispatchEvent('click');
  const whatsNew = page.getByTestId('whats-new-modal');
  await whatsNew.waitFor();
  await page.keyboard.press('Escape');
  await whatsNew.waitFor({ state: 'detached' });
  expect(await page.getByTestId('sidebar').count()).toBe(0);
  expect(await page.getByTestId('update-banner').count()).toBe(1);
}, 120_000);

test('code in the notes is highlighted once the highlighter, fetched at start, has arrived', async () => {
  const body = '## Fixes\n- `apiFetch` retries\n\n```ts\nconst retries: number = 5;\n```';
  const { page, requested } = await openHostFrame({ check_for_update: () => ({ version: '0.2.0', body }) });
  await until(() => requested.some((pathname) => /^\/assets\/everydayGrammars-[^/]+\.js$/.test(pathname)));
  await page.clock.runFor(5000);
  await page.getByTestId('whats-new-trigger').click();
  const code = page.getByTestId('whats-new-modal').locator('code.language-ts');
  await code.getByText('const', { exact: true }).waitFor();
  expect(await code.locator('span').count()).toBeGreaterThan(3);
  await shot(page, 'whats-new-code');
});
