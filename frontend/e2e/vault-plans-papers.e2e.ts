// The vault, plans and papers views in chromium against the stand-in with the demo agent: a
// finished task's replay and a mission's result, a paper's plan moved, promoted and approved, and
// papers searched, filtered, analysed and archived.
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
let projectId = '';
let taskId = '';

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const git = (folder: string, ...args: string[]) =>
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args], { encoding: 'utf8' });

/** Imports an abstract; with `analysed` it also waits for the demo agent's contributions. */
async function importPaper(abstract: string, analysed: boolean): Promise<string> {
  const paperId = String((await sidecarJson('POST', '/api/papers', { sourceType: 'abstract', sourceValue: abstract, projectId })).id);
  if (analysed) {
    await sidecarJson('POST', `/api/papers/${paperId}/analyze`);
    await until(async () => (await sidecarJson('GET', `/api/papers/${paperId}`)).status === 'analyzed');
  }
  return paperId;
}

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-vault-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Shop\n');
  git(projectFolder, 'init', '-q', '-b', 'main');
  git(projectFolder, 'add', '-A');
  git(projectFolder, 'commit', '-qm', 'first');
  projectId = String((await sidecarJson('POST', '/api/projects', { name: 'Shop', directory: projectFolder })).id);
  taskId = await goalToReview(suite.sidecar, projectId, 'Add a cart');
  const mission = await sidecarJson('POST', '/api/missions', { intent: 'Explain the cart', projectId });
  await until(async () => (await sidecarJson('GET', `/api/missions/${String(mission.id)}`)).status === 'complete');
}, 120_000);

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

const apiRequests = (requests: Request[], method: string, pattern: RegExp) =>
  requests.filter((request) => request.method() === method && pattern.test(new URL(request.url()).pathname + new URL(request.url()).search));

describe('vault', () => {
  test('shows a finished task’s decisions and a mission’s result', async () => {
    await until(async () => ((await sidecarJson('GET', '/api/replay')).data as unknown[]).length > 0);
    const replay = await sidecarJson('GET', `/api/replay/${taskId}`);
    const pipeline = replay.pipeline as { tokensIn: number; tokensOut: number };
    const decisions = replay.decisions as unknown[];
    const thousands = Math.round((pipeline.tokensIn + pipeline.tokensOut) / 1000);

    const { page } = await openView('vault');
    await page.getByTestId('vault-replay-entry').filter({ hasText: taskId }).click();
    await expect
      .poll(() => page.getByTestId('replay-summary').textContent())
      .toBe(`${decisions.length} decisions -- ${thousands}k tokens`);
    await page.getByTestId('replay-title').getByText('Implement: Add a cart').waitFor();
    expect(await page.getByTestId('vault-replay-entry').filter({ hasText: taskId }).getAttribute('data-open')).toBe('true');

    const entries = page.getByTestId('replay-decision');
    await entries.nth(1).click();
    await entries.nth(1).getByText('Affected files:').waitFor();
    await entries.nth(2).click();
    await entries.nth(2).getByText('Rationale:').waitFor();
    expect(await entries.nth(1).getAttribute('data-open')).toBe('false');
    expect(await page.getByTestId('decision-details').count()).toBe(1);
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-vault-replay.png'), fullPage: true });

    await page.getByTestId('vault-tab-missions').click();
    const row = page.getByTestId('vault-mission-row').filter({ hasText: 'Explain the cart' });
    await row.click();
    const viewer = page.getByTestId('vault-mission-viewer');
    await viewer.getByRole('heading', { name: 'Explain the cart' }).waitFor();
    await viewer.getByTestId('vault-mission-content').getByText('Result: Explain the cart', { exact: false }).waitFor();
    await viewer.getByTestId('vault-mission-findings').getByText('Key findings').waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-vault-missions.png'), fullPage: true });
  });
});

describe('plans', () => {
  test('moves a paper’s plan step by step, promotes a step and approves the plan', async () => {
    const paperId = await importPaper('We cache hot keys. We add a learned index. We measure tail latency.', true);
    await sidecarJson('POST', `/api/papers/${paperId}/plan`);

    const { page, requests } = await openView('plans');
    const card = page.getByTestId('plan-card').first();
    await card.waitFor();
    // The status rail counts active plans with a query of its own (limit=1); the view's are these.
    const viewLoads = () =>
      apiRequests(requests, 'GET', /^\/api\/plans(\?status=[a-z]+)?$/).map((request) => new URL(request.url()).search);
    expect(viewLoads()).toEqual(['?status=active']);
    await page.getByTestId('plans-filter-all').click();
    await until(() => viewLoads().length === 2);
    expect(viewLoads()[1]).toBe('');
    await page.getByTestId('plans-filter-active').click();
    await page.getByTestId('plan-card').first().click();
    await page.getByTestId('plan-detail').waitFor();

    const step = (title: string) => page.getByTestId('plan-step').filter({ hasText: title });
    await step('We cache hot keys').getByRole('button', { name: 'Start' }).click();
    await step('We cache hot keys').getByTestId('plan-step-status').getByText('In Progress').waitFor();
    const patch = apiRequests(requests, 'PATCH', /\/steps\//)[0];
    expect(patch?.postDataJSON()).toEqual({ status: 'in_progress' });
    await step('We cache hot keys').getByRole('button', { name: 'Done' }).click();
    await page.getByTestId('plan-detail-count').getByText('1/3 steps completed').waitFor();

    // With the one project chosen at once, Promote sends straight away.
    await step('We add a learned index').getByRole('button', { name: 'Promote' }).click();
    await step('We add a learned index').getByTestId('plan-step-goal').waitFor();
    expect(apiRequests(requests, 'POST', /\/promote$/)[0]?.postDataJSON()).toEqual({ projectId });
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-plan-detail.png'), fullPage: true });

    await page.getByRole('button', { name: 'Approve Plan' }).click();
    await page.getByRole('button', { name: 'Approve', exact: true }).click();
    await page.getByTestId('plan-approval').waitFor({ state: 'detached' });
    expect(await page.getByTestId('plan-status').first().textContent()).toBe('EXECUTING');
    expect(await page.getByTestId('plan-project-select').count()).toBe(0);
    const plan = await sidecarJson('GET', `/api/plans/${String((await sidecarJson('GET', `/api/papers/${paperId}`)).plan_id)}`);
    const steps = plan.steps as Array<Record<string, unknown>>;
    expect(steps.map((each) => each.status)).toEqual(['completed', 'pending', 'in_progress']);
    expect(steps.every((each) => typeof each.promoted_to_goal_id === 'string' || each.step_order === 1)).toBe(true);
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-plan-approved.png'), fullPage: true });
  });
});

describe('papers', () => {
  test('searches, filters, analyses and archives papers', async () => {
    await importPaper('Sparse attention for long inputs.', false);
    const { page, requests } = await openView('papers');
    const cards = page.getByTestId('paper-card');
    await cards.first().waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-papers.png'), fullPage: true });

    await page.getByTestId('papers-search').fill('sparse attention');
    await expect.poll(() => cards.count()).toBe(1);
    await page.getByTestId('papers-search').fill('no such paper');
    await page.getByTestId('papers-empty').getByText('No matches').waitFor();
    await page.getByTestId('papers-search').fill('');
    await page.getByTestId('papers-filter-done').click();
    await page.getByTestId('papers-empty').getByText('No papers imported yet').waitFor();
    await page.getByTestId('papers-filter-all').click();

    await cards.filter({ hasText: 'Sparse attention' }).click();
    const detail = page.getByTestId('paper-detail');
    await detail.getByText('Analysis not started.').waitFor();
    const reads = () => apiRequests(requests, 'GET', /^\/api\/papers\/[^/]+$/).length;
    await detail.getByRole('button', { name: 'Analyze' }).click();
    await until(() => reads() === 1);
    await detail.getByTestId('paper-status').getByText(/Analyzing|Analyzed/).waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-paper-detail.png'), fullPage: true });

    await detail.getByRole('button', { name: 'Archive' }).click();
    await page.getByTestId('paper-detail').waitFor({ state: 'detached' });
    await cards.first().waitFor();
    await page.getByTestId('papers-import').click();
    await page.getByTestId('paper-import-modal').waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-papers-import.png'), fullPage: true });
    await page.keyboard.press('Escape');
    await page.getByTestId('paper-import-modal').waitFor({ state: 'detached' });
  });
});
