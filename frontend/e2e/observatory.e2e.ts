// The observatory and the performance view in chromium against the stand-in, after two demo runs:
// the figures match what the stand-in recorded, the period sets `since`, the activity tab shows the
// runs' tool calls and the autopilot switched on in the settings, dark code shows the active
// project's unreviewed files, and corrections are added and deactivated.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { goalToReview, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let projectFolder = '';

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const listOf = async (pathname: string) => (await sidecarJson('GET', pathname)).data as Array<Record<string, unknown>>;

const git = (folder: string, ...args: string[]) =>
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args], { encoding: 'utf8' });

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-observatory-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Shop\n');
  git(projectFolder, 'init', '-q', '-b', 'main');
  git(projectFolder, 'add', '-A');
  git(projectFolder, 'commit', '-qm', 'first');
  const project = await sidecarJson('POST', '/api/projects', { name: 'Shop', directory: projectFolder });
  for (const title of ['Add a cart', 'Add a checkout']) await goalToReview(suite.sidecar, String(project.id), title);
}, 60_000);

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

async function openView(view: string): Promise<{ page: Page; requests: Request[] }> {
  const context = await suite.newContext({ context: { viewport: { width: 1360, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  const requests: Request[] = [];
  page.on('request', (request) => requests.push(request));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail })), view);
  return { page, requests };
}

describe('observatory', () => {
  test('shows the runs’ tokens by adapter and asks for 30 days back', async () => {
    const since = encodeURIComponent(new Date(Date.now() - 86_400_000).toISOString());
    const summary = await sidecarJson('GET', `/api/ledger?since=${since}`);
    const byAdapter = summary.byAdapter as Record<string, number>;
    expect(Object.keys(byAdapter).length).toBeGreaterThan(0);
    expect(Number(summary.totalTokensToday)).toBeGreaterThan(0);

    const { page, requests } = await openView('ledger');
    await page.getByTestId('observatory-view').waitFor();
    const adapterSection = page.locator('section', { hasText: 'Tokens by Adapter' });
    for (const adapter of Object.keys(byAdapter)) await adapterSection.getByText(adapter, { exact: true }).waitFor();
    await expect
      .poll(() => page.getByTestId('stat-total-tokens-value').textContent())
      .not.toBe('...');
    expect(await page.getByTestId('stat-total-tokens-value').textContent()).not.toBe('0');
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-observatory.png'), fullPage: true });

    await page.getByTestId('observatory-range-30d').click();
    await until(() => requests.some((request) => request.url().includes('/api/ledger/metrics') && request.url().includes('since=')));
    const asked = requests
      .map((request) => new URL(request.url()))
      .filter((url) => url.pathname === '/api/ledger/metrics')
      .map((url) => Date.parse(url.searchParams.get('since') ?? ''));
    const thirtyDaysBack = Date.now() - 2_592_000_000;
    expect(asked.some((at) => Math.abs(at - thirtyDaysBack) < 600_000)).toBe(true);
    await page.context().close();
  });

  test('the Activity tab reads "ON — notify tier auto-approved" once Autopilot is switched on in the settings', async () => {
    const { page } = await openView('ledger');
    await page.getByTestId('observatory-tab-activity').click();
    const autopilot = page.getByTestId('activity-switch-autopilot');
    await autopilot.getByText('OFF').waitFor();
    // The demo runs' edits, one per task run, inside their worktrees.
    const edits = page.getByTestId('tool-call-row').filter({ hasText: 'kestrune-demo-change.md' });
    await expect.poll(() => edits.count()).toBe(2);
    expect(await edits.first().textContent()).toContain('in_scope');

    await page.evaluate(() => {
      Object.assign(window, { __kestrune_settings_scroll_to: 'autonomy' });
      window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
    });
    const saved = page.waitForResponse(
      (response) => response.url().endsWith('/api/config') && response.request().method() === 'PATCH',
    );
    await page.getByTestId('autopilot-row').getByRole('switch').click();
    expect((await saved).status()).toBe(200);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'ledger' })));
    await page.getByTestId('observatory-tab-activity').click();
    await autopilot.getByText('ON — notify tier auto-approved').waitFor();
    expect(await page.getByTestId('activity-switch-unsafe-cli-mode').textContent()).toContain('OFF');
    // The audit list is a read of its own, apart from the switches.
    const audit = page.getByTestId('audit-row').first();
    await expect.poll(() => audit.textContent()).toContain('autopilot_enabled');
    expect(await audit.textContent()).toContain('setting:autopilot — Autopilot switched on');
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-observatory-activity.png'), fullPage: true });
    await page.context().close();
    await sidecarJson('PATCH', '/api/config', { autopilot: false });
  });

  test('dark code of the active project shows the demo runs’ files', async () => {
    const { page, requests } = await openView('ledger');
    await page.getByTestId('observatory-tab-dark-code').click();
    await page.getByTestId('dark-code-ratio').waitFor();
    expect(await page.getByTestId('dark-code-ratio').textContent()).toBe('100%');
    await page.getByTestId('dark-file-row').first().waitFor();
    expect(requests.some((request) => request.url().includes('/api/dark-code/by-file?projectId='))).toBe(true);
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-dark-code.png'), fullPage: true });
    await page.context().close();
  });
});

describe('performance', () => {
  test('an added correction stands first and "x" removes it', async () => {
    await sidecarJson('POST', '/api/performance/corrections', { instruction: 'Keep functions short' });
    const { page } = await openView('performance');
    await page.getByText('Keep functions short').waitFor();
    await page.getByTestId('correction-input').fill('Always use strict mode');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    const rows = page.getByTestId('correction-row');
    await expect.poll(() => rows.first().textContent()).toContain('Always use strict mode');
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-performance.png'), fullPage: true });
    await rows.first().getByTitle('Deactivate this correction').click();
    await expect.poll(() => rows.count()).toBe(1);
    const stored = await listOf('/api/performance/corrections');
    expect(stored.map((correction) => correction.instruction)).toEqual(['Keep functions short']);
    await page.context().close();
  });
});
