// The five main views under axe-core in chromium: every control has a name and the frame has its
// landmarks. Also that the dashboard's click-anywhere toggles (the Files panel, the only way to a
// project's files, and a goal card) work from the keyboard.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// The rules about names and landmarks; the others (colour contrast and the like) are not this file's.
const nameRules = [
  'aria-command-name',
  'aria-dialog-name',
  'aria-input-field-name',
  'aria-meter-name',
  'aria-progressbar-name',
  'aria-toggle-field-name',
  'aria-tooltip-name',
  'button-name',
  'frame-title',
  'image-alt',
  'input-button-name',
  'label',
  'link-name',
  'role-img-alt',
  'select-name',
  'svg-img-alt',
];
const landmarkRules = [
  'landmark-banner-is-top-level',
  'landmark-complementary-is-top-level',
  'landmark-main-is-top-level',
  'landmark-no-duplicate-main',
  'landmark-one-main',
  'landmark-unique',
];

interface Violation {
  id: string;
  impact: string | null;
  nodes: string[];
}

let folder: string;
let goalId: string;

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'kestrune-a11y-'));
  writeFileSync(path.join(folder, 'README.md'), '# shop\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const project = await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'shop', directory: folder });
  const goal = await requestSidecarJson(suite.sidecar, 'POST', '/api/goals', { title: 'Tidy the shop', projectId: project.id });
  goalId = String(goal.id);
});

afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function dashboardPage(): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1440, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  return page;
}

const navigate = (page: Page, view: string) =>
  page.evaluate((id) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: id })), view);

/** The violations of the name and landmark rules that axe finds on the page as it stands. */
async function axeViolations(page: Page): Promise<Violation[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axeScript });
  return page.evaluate(async (rules) => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: unknown) => Promise<{ violations: Array<{ id: string; impact: string | null; nodes: Array<{ target: unknown[] }> }> }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      nodes: violation.nodes.map((node) => node.target.join(' ')),
    }));
  }, [...nameRules, ...landmarkRules]);
}

describe('names and landmarks', () => {
  test.each<[string, string, (page: Page) => ReturnType<Page['waitForSelector']>]>([
    ['dashboard', 'dashboard', (page) => page.waitForSelector('[data-testid="dashboard-main"]')],
    ['goal page', 'goal', (page) => page.waitForSelector('[data-testid="goal-detail"]')],
    ['floor', 'floor', (page) => page.waitForSelector('[data-testid="floor-header"]')],
    ['task board', 'taskboard', (page) => page.waitForSelector('[data-testid="task-board"]')],
    ['settings', 'settings', (page) => page.waitForSelector('[data-testid="auto-model-switch"]')],
  ])('the %s has no serious or critical violation', async (_view, view, shown) => {
    const page = await dashboardPage();
    if (view !== 'dashboard') await navigate(page, view === 'goal' ? `goal:${goalId}` : view);
    await shown(page);
    await page.waitForLoadState('networkidle');

    const violations = await axeViolations(page);
    const landmarks = violations.filter((violation) => landmarkRules.includes(violation.id));
    const unnamed = violations.filter(
      (violation) => nameRules.includes(violation.id) && (violation.impact === 'critical' || violation.impact === 'serious'),
    );
    expect([...landmarks, ...unnamed]).toEqual([]);
    expect(await page.getByRole('main').count()).toBe(1);
    expect(await page.getByRole('navigation', { name: 'Navigation' }).count()).toBe(1);
  });
});

describe('keyboard', () => {
  test('what a click on the Files panel or on a goal card does, Enter and Space do too', async () => {
    const page = await dashboardPage();
    const toggles = [
      page.getByRole('button', { name: 'Toggle files panel' }),
      page.getByTestId('goal-card-header').getByRole('button', { name: 'Tidy the shop' }),
    ];
    for (const toggle of toggles) {
      const expanded = () => toggle.getAttribute('aria-expanded');
      const before = await expanded();
      await toggle.focus();
      await page.keyboard.press('Enter');
      await expect.poll(expanded).toBe(before === 'true' ? 'false' : 'true');
      await page.keyboard.press('Space');
      await expect.poll(expanded).toBe(before);
    }
  });
});
