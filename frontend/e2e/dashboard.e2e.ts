// The dashboard in chromium against the stand-in with the demo agent: the home panel without a
// project and with several, the reverse design document prompt and its run, the action cards by
// keyboard, and a pasted abstract turned into goals through the paper import dialog.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const folders: string[] = [];

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

afterAll(() => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

/** A project whose folder is a git repository with one committed file. */
async function addProject(name: string): Promise<{ id: string; folder: string }> {
  const folder = mkdtempSync(path.join(tmpdir(), `kestrune-${name.toLowerCase()}-`));
  folders.push(folder);
  writeFileSync(path.join(folder, 'main.py'), 'print("hello")\n');
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const project = await sidecarJson('POST', '/api/projects', { name, directory: folder });
  return { id: String(project.id), folder };
}

async function dashboardPage(width = 1280): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width, height: 800 } } });
  await context.addInitScript(() => {
    sessionStorage.setItem('kestrune:splash_shown', '1');
    if (!localStorage.getItem('kestrune:userName')) localStorage.setItem('kestrune:userName', 'ada');
    const page = window as unknown as { navigations: unknown[] };
    page.navigations = [];
    window.addEventListener('kestrune:navigate', (event) => page.navigations.push((event as CustomEvent).detail));
  });
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('dashboard-content').waitFor();
  await page.waitForLoadState('networkidle');
  return page;
}

const shot = (page: Page, name: string) =>
  page.screenshot({ path: path.join(suite.screenshotDir, `dashboard-${name}.png`) });

const browserWidth = async (page: Page) => (await page.getByTestId('file-browser').boundingBox())?.width ?? 0;

describe('the dashboard without a project', () => {
  test('greets by name, shows no project label or switch, and Ctrl+O leaves the file browser folded', async () => {
    const page = await dashboardPage();
    const header = page.getByTestId('dashboard-header');
    await header.getByText(/, Ada$/).waitFor();
    expect(await page.locator('style#kestrune-greeting-styles').count()).toBe(1);
    expect(await page.getByTestId('dashboard-project-label').count()).toBe(0);
    expect(await page.getByTestId('dashboard-project-switch').count()).toBe(0);
    expect(await page.getByTestId('reverse-spec-prompt').count()).toBe(0);
    expect(await page.locator('[data-action-card]').count()).toBe(4);
    await page.locator('body').click({ position: { x: 900, y: 760 } });
    await page.keyboard.press('Control+o');
    expect(await browserWidth(page)).toBe(40);
    await shot(page, '1280-no-project');
  });
});

const navigations = (page: Page) => page.evaluate(() => (window as unknown as { navigations: unknown[] }).navigations);

const stored = (page: Page, key: string) => page.evaluate((name) => localStorage.getItem(name), key);

const isFocused = (page: Page, testId: string) =>
  page.getByTestId(testId).evaluate((element) => element === document.activeElement);

describe('the dashboard with projects', () => {
  test('the project switch, the prompt for a project without a design document, "Not now" and a reverse design document run', async () => {
    // The newest project comes first, so Legacy is active when the page opens.
    const tracked = await addProject('Tracked');
    await sidecarJson('POST', '/api/goals', { title: 'Keep the lights on', projectId: tracked.id });
    const notes = await addProject('Notes');
    const legacy = await addProject('Legacy');

    const page = await dashboardPage();
    const pills = page.getByTestId('dashboard-project-switch').getByRole('button');
    // The projects and the active one come with the page's first reads, and the pane unfolds for them.
    await expect.poll(() => pills.allTextContents()).toEqual(['Legacy', 'Notes', 'Tracked']);
    await expect.poll(() => page.getByTestId('dashboard-project-label').textContent()).toBe(path.basename(legacy.folder));
    const prompt = page.getByTestId('reverse-spec-prompt');
    await prompt.getByText('No spec found for this project').waitFor();
    await expect.poll(() => browserWidth(page)).toBe(260);
    await shot(page, '1280-prompt');

    await pills.getByText('Tracked').click();
    await prompt.waitFor({ state: 'detached' });
    await page.waitForLoadState('networkidle');
    expect(await prompt.count()).toBe(0);

    await pills.getByText('Notes').click();
    await prompt.getByRole('button', { name: 'Not now' }).click();
    await prompt.waitFor({ state: 'detached' });
    expect(await stored(page, `kestrune:reverseSpec:${notes.id}`)).toBe('dismissed');

    // Held back a moment, so the running state can be seen.
    let release = () => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    await page.route('**/api/projects/*/reverse-spec', async (route) => {
      await held;
      await route.continue();
    });
    await pills.getByText('Legacy').click();
    await prompt.getByRole('button', { name: 'Generate reverse spec' }).click();
    const running = prompt.getByRole('button', { name: 'Analyzing...' });
    await running.waitFor();
    expect(await running.isDisabled()).toBe(true);
    release();
    await prompt.waitFor({ state: 'detached' });
    expect(await stored(page, `kestrune:reverseSpec:${legacy.id}`)).toBe('done');

    // Once the run ends, its document opens over the dashboard, stored for the project and read
    // only; nothing was written into the project's folder.
    const viewer = page.getByRole('dialog', { name: 'Reverse spec of Legacy' });
    await viewer.getByRole('heading', { name: 'Specification: Reverse spec of Legacy' }).waitFor();
    await viewer.getByRole('heading', { name: 'Acceptance' }).waitFor();
    expect(await viewer.getByRole('button', { name: 'Export' }).count()).toBe(0);
    await shot(page, '1280-reverse-spec');
    const record = await sidecarJson('GET', `/api/projects/${legacy.id}/spec`);
    expect(String(record.content)).toContain('# Specification: Reverse spec of Legacy');
    expect(existsSync(path.join(legacy.folder, '.kestrune'))).toBe(false);
    const git = (...args: string[]) => execFileSync('git', ['-C', legacy.folder, ...args], { encoding: 'utf8' });
    expect(git('status', '--porcelain', '--untracked-files=all')).toBe('');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    await pills.getByText('Tracked').click();
    await pills.getByText('Legacy').click();
    await page.waitForLoadState('networkidle');
    expect(await prompt.count()).toBe(0);
    expect(await page.getByTestId('file-browser').getByText('.kestrune', { exact: true }).count()).toBe(0);
  });

  test('the action cards move by arrow keys, Up from the top row reaches the composer, and Enter runs a card', async () => {
    const page = await dashboardPage();
    await page.getByTestId('action-card-pipeline').focus();
    const moves: Array<[string, string]> = [
      ['ArrowLeft', 'action-card-pipeline'],
      ['ArrowRight', 'action-card-quick'],
      ['ArrowRight', 'action-card-sessions'],
      ['ArrowDown', 'action-card-sessions'],
      ['ArrowRight', 'action-card-paper'],
      ['ArrowRight', 'action-card-paper'],
      ['ArrowUp', 'action-card-quick'],
      ['ArrowUp', 'goal-title-input'],
    ];
    for (const [key, focused] of moves) {
      await page.keyboard.press(key);
      expect(await isFocused(page, focused), `${key} → ${focused}`).toBe(true);
    }
    await page.getByTestId('action-card-pipeline').focus();
    await page.keyboard.press('Enter');
    await until(async () => (await navigations(page)).includes('agentflow'));
  });

  test('a pasted abstract becomes two goals of the three planned steps, and the result leads to the floor', async () => {
    const page = await dashboardPage();
    const before = ((await sidecarJson('GET', '/api/goals')).data as unknown[]).length;
    await page.getByTestId('action-card-paper').click();
    const dialog = page.getByTestId('paper-import-modal');
    await dialog.getByRole('button', { name: 'Abstract' }).click();
    await dialog
      .getByPlaceholder('Paste the paper abstract here...')
      .fill('We cache attention keys. We prune idle heads. We distil the model into a smaller one.');
    await shot(page, '1280-paper-abstract');
    await page.getByTestId('paper-import-btn').click();
    await dialog.getByRole('button', { name: 'Analyze' }).click();
    await dialog.getByText('Key Contributions (3)').waitFor();
    // The demo agent gives each sentence as both title and description.
    await dialog.getByText('We prune idle heads', { exact: true }).first().waitFor();
    await dialog.getByRole('button', { name: 'Create Plan' }).click();
    await dialog.getByRole('button', { name: 'Implement Selected (3)' }).waitFor();
    await dialog.getByTestId('paper-plan-step').nth(1).click();
    await shot(page, '1280-paper-plan');
    await dialog.getByRole('button', { name: 'Implement Selected (2)' }).click();
    await dialog.getByText('2 goals created').waitFor();
    const titles = ((await sidecarJson('GET', '/api/goals')).data as Array<{ title: string }>).map((goal) => goal.title);
    expect(titles).toHaveLength(before + 2);
    expect(titles).toEqual(expect.arrayContaining(['We cache attention keys', 'We distil the model into a smaller one']));
    expect(titles).not.toContain('We prune idle heads');
    await dialog.getByRole('button', { name: 'View Floor' }).click();
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await navigations(page)).includes('floor'));
  });

  test('Escape during a running import closes the dialog and leaves an expanded goal card expanded', async () => {
    const page = await dashboardPage();
    const card = page.getByTestId('goal-card').first();
    await card.getByTestId('goal-card-header').click();
    await card.getByRole('button', { name: 'Goal Detail' }).waitFor();
    const imports: string[] = [];
    let release = () => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    await page.route('**/api/papers', async (route) => {
      imports.push(route.request().method());
      await held;
      await route.continue();
    });
    await page.getByTestId('action-card-paper').click();
    await page.getByTestId('paper-url-input').fill('https://arxiv.org/abs/2101.00001');
    await page.getByTestId('paper-import-btn').click();
    await until(() => imports.length === 1);
    await page.keyboard.press('Escape');
    await page.getByTestId('paper-import-modal').waitFor({ state: 'detached' });
    expect(await card.getByRole('button', { name: 'Goal Detail' }).isVisible()).toBe(true);
    release();
  });

  test('the palette opens the same dialog, and a narrow window shows it full-screen', async () => {
    const page = await dashboardPage(600);
    await shot(page, '600');
    await page.keyboard.press('Control+k');
    await page.getByTestId('palette-query').fill('Import Research');
    await page.keyboard.press('Enter');
    const dialog = page.getByTestId('paper-import-modal');
    await dialog.getByText('Import Research Paper', { exact: true }).waitFor();
    expect(await page.getByTestId('paper-url-input').evaluate((field) => field === document.activeElement)).toBe(true);
    await shot(page, '600-paper');
  });
});
