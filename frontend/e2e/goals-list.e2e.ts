// The dashboard's goals list in chromium against the stand-in with the demo agent: following a
// goal's design documents and deciding on them, the actions on a goal, search and export in the viewer,
// and the preview of a finished goal in a window of the host.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, requestSidecarJson, sidecarRequest, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let projectFolder = '';
let projectId = '';

type Json = Record<string, unknown>;

const sidecarCall = (method: string, pathname: string, body?: unknown) =>
  sidecarRequest(suite.sidecar, method, pathname, body);

const sidecarJson = async (method: string, pathname: string, body?: unknown): Promise<Json> =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

async function newGoal(title: string, start: boolean): Promise<string> {
  const goal = await sidecarJson('POST', '/api/goals', { title, projectId });
  if (start) await sidecarJson('POST', `/api/goals/${String(goal.id)}/start`);
  return String(goal.id);
}

const specsOf = async (goalId: string) =>
  (await sidecarJson('GET', `/api/specs?goalId=${goalId}`)).data as Json[];

async function specOf(goalId: string, role: string, status: string): Promise<Json> {
  let found: Json | undefined;
  await until(async () => {
    found = (await specsOf(goalId)).find((spec) => spec.agent_role === role && spec.status === status);
    return found !== undefined;
  });
  return found!;
}

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-site-'));
  writeFileSync(path.join(projectFolder, 'index.html'), '<!doctype html><title>Site</title><h1>The finished site</h1>');
  // Agents run on a git repository with a commit.
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', projectFolder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  projectId = String((await sidecarJson('POST', '/api/projects', { name: 'Site', directory: projectFolder })).id);
});

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

async function dashboard(page: Page): Promise<Page> {
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.getByTestId('goals-list').waitFor();
  return page;
}

/** The dashboard in a fresh page; with `clock`, the page's clock can be stopped by the test. */
async function browserPage(clock = false): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  if (clock) await context.clock.install();
  return dashboard(await openSidecarPage(context, suite.sidecar));
}

const cardOf = (page: Page, title: string): Locator =>
  page.getByTestId('goal-card').filter({ has: page.getByText(title, { exact: true }) });
const rowOf = (card: Locator, title: RegExp): Locator => card.getByTestId('goal-spec-row').filter({ hasText: title });
const viewer = (page: Page) => page.getByTestId('spec-viewer-modal');
const notice = (page: Page) => page.getByTestId('goals-notice');

describe('the design documents of a goal', () => {
  async function openedCard(page: Page, title: string): Promise<{ goalId: string; card: Locator }> {
    const goalId = await newGoal(title, true);
    const card = cardOf(page, title);
    await card.getByTestId('goal-card-header').click();
    return { goalId, card };
  }

  test('approve closes the viewer and the row reads "approved"', async () => {
    const page = await browserPage();
    const { card } = await openedCard(page, 'Build a landing page');
    const first = rowOf(card, /^spec/);
    await first.getByText('pending_review').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'goals-list-expanded.png') });

    await first.click();
    await viewer(page).getByText('Review this spec and approve to continue the pipeline.').waitFor();
    await viewer(page).getByRole('heading', { name: /^Specification: Build a landing page/ }).waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'spec-viewer-review.png') });
    await viewer(page).getByRole('button', { name: 'Approve' }).click();
    await viewer(page).waitFor({ state: 'detached' });
    await first.getByText('approved', { exact: true }).waitFor();
  });

  test('an approve the stand-in refuses shows its notice and leaves the viewer open', async () => {
    const page = await browserPage();
    const { goalId, card } = await openedCard(page, 'Build a pricing page');
    const row = rowOf(card, /^spec/);
    await row.getByText('pending_review').waitFor();
    const opened = page.waitForResponse((response) => response.url().includes(`/api/specs?goalId=${goalId}`));
    await row.click();
    await opened;
    // Rejected elsewhere while the viewer shows it waiting: the page must not hear of it before
    // its approve, so its next reads of the documents fail (the change event would bring them).
    await page.route(/\/api\/specs\?goalId=/, (route) => route.abort());
    const waiting = await specOf(goalId, 'spec', 'pending_review');
    await sidecarJson('POST', `/api/specs/${String(waiting.id)}/reject`, { comment: 'Elsewhere' });
    await viewer(page).getByRole('button', { name: 'Approve' }).click();
    await notice(page).getByText('Only a spec waiting for review can be approved; this one is rejected.').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'spec-viewer-refused.png') });
    expect(await viewer(page).isVisible()).toBe(true);
  });

  test('"Reject and regenerate" needs feedback, sends reject then start, and the document is written again', async () => {
    const page = await browserPage();
    const { goalId, card } = await openedCard(page, 'Build a contact page');
    const row = rowOf(card, /^spec/);
    await row.getByText('pending_review').click();
    await viewer(page).getByRole('button', { name: 'Reject', exact: true }).click();
    const feedback = viewer(page).getByPlaceholder('Describe what the spec should do differently...');
    const send = viewer(page).getByRole('button', { name: 'Reject and regenerate' });
    await feedback.fill('   ');
    expect(await send.isDisabled()).toBe(true);
    const decisions: string[] = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') decisions.push(new URL(request.url()).pathname);
    });
    const rejected = await specOf(goalId, 'spec', 'pending_review');
    await feedback.fill('Name the edge cases');
    await send.click();
    await viewer(page).waitFor({ state: 'detached' });
    expect(decisions).toEqual([`/api/specs/${String(rejected.id)}/reject`, `/api/goals/${goalId}/start`]);
    await until(async () =>
      (await specsOf(goalId)).some(
        (spec) => spec.id === rejected.id && spec.feedback === 'Name the edge cases' && spec.status === 'pending_review',
      ),
    );
    const rewritten = (await specsOf(goalId)).find((spec) => spec.id === rejected.id)!;
    expect(String(rewritten.content)).toContain('# Specification');
  });

  test('Ctrl+F takes the search, and Export writes the document where the notice says', async () => {
    const page = await browserPage();
    await newGoal('Write the docs', true);
    const card = cardOf(page, 'Write the docs');
    await card.getByTestId('goal-card-header').click();
    await rowOf(card, /^spec/).getByText('pending_review').click();
    await viewer(page).getByText('Requirements').waitFor();
    await page.keyboard.press('Control+f');
    const search = viewer(page).locator('[data-spec-search]');
    expect(await search.evaluate((element) => element === document.activeElement)).toBe(true);
    await search.fill('KESTRUNE-demo');
    const count = viewer(page).getByTestId('spec-search-count');
    await count.getByText(/^1\/[2-9]$/).waitFor();
    await search.press('Enter');
    await count.getByText(/^2\/[2-9]$/).waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'spec-viewer-search.png') });

    await viewer(page).getByRole('button', { name: 'Export' }).click();
    const exported = notice(page).getByText(/^Exported to /);
    await exported.waitFor();
    const file = (await exported.textContent())!.replace(/^Exported to /, '');
    expect(existsSync(file)).toBe(true);
    expect(await viewer(page).isVisible()).toBe(true);
  });
});

describe('the actions on a goal', () => {
  test('a stage change shows before the next poll; Escape collapses; cancel asks twice; "completed" asks for done goals; delete', async () => {
    const page = await browserPage(true);
    const goalId = await newGoal('Tidy the styles', false);
    const card = cardOf(page, 'Tidy the styles');
    await card.getByTestId('goal-card-header').click();
    await card.getByText('No specs yet').waitFor();

    // Right after a poll the page's clock stops, so no later poll can come: only the live event
    // can bring the change, however long a busy machine takes to deliver it.
    await page.waitForRequest((request) => request.url().endsWith('/api/goals?limit=20'));
    // The page's time runs on while the pause is sent, so a moment that has passed on arrival is
    // taken again from the page.
    await until(async () => {
      const soon = (await page.evaluate(() => Date.now())) + 250;
      return page.clock.pauseAt(soon).then(
        () => true,
        () => false,
      );
    });
    await sidecarJson('PATCH', `/api/goals/${goalId}`, { status: 'paused' });
    await card.getByTestId('goal-stage-label').getByText('Paused').waitFor();
    await page.clock.resume();

    await page.keyboard.press('Escape');
    await card.getByText('No specs yet').waitFor({ state: 'detached' });
    await card.getByTestId('goal-card-header').click();
    await card.getByRole('button', { name: 'Cancel' }).click();
    await card.getByText('Cancel this goal?').waitFor();
    await card.getByRole('button', { name: 'Yes' }).click();
    await card.getByRole('button', { name: 'No, keep files' }).click();
    await notice(page).getByText('Goal cancelled', { exact: true }).waitFor();
    expect((await sidecarJson('GET', `/api/goals/${goalId}`)).status).toBe('cancelled');

    const completed = page.waitForRequest((request) => request.url().endsWith('/api/goals?limit=20&status=done'));
    await page.getByRole('tab', { name: 'Completed' }).click();
    await completed;

    // Still the expanded card.
    await page.getByRole('tab', { name: 'All' }).click();
    await card.getByRole('button', { name: 'Delete' }).click();
    await card.getByRole('button', { name: 'Yes, delete' }).click();
    await notice(page).getByText('Goal deleted').waitFor();
    await card.waitFor({ state: 'detached' });
    expect((await sidecarCall('GET', `/api/goals/${goalId}`)).status).toBe(404);
  });

  test('the preview of a done goal opens a host window on a server of the project folder', async () => {
    const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const host = await fakeHost(context, suite.sidecar);
    const goalId = await newGoal('Ship the site', false);
    await sidecarJson('PATCH', `/api/goals/${goalId}`, { status: 'done' });
    const page = await dashboard(await host.open());

    await page.getByRole('tab', { name: 'Completed' }).click();
    const card = cardOf(page, 'Ship the site');
    await card.getByTestId('goal-stage-label').getByText('Complete').waitFor();
    await card.getByTestId('goal-card-header').click();
    await card.getByRole('button', { name: 'Preview' }).click();
    await until(() => host.calls.some((call) => call.command === 'webview:create_window'));
    const window = host.calls.find((call) => call.command === 'webview:create_window')!;
    expect(window.args).toMatchObject({
      label: `preview-${goalId}`,
      url: expect.stringMatching(/^http:\/\/localhost:\d+\/\?key=[0-9a-f]{64}$/),
      title: 'Preview -- Ship the site',
      width: 1280,
      height: 800,
    });

    const preview = await (await suite.newContext()).newPage();
    await preview.goto(String(window.args.url));
    await preview.getByRole('heading', { name: 'The finished site' }).waitFor();
    // The key went into a cookie and out of the address; without the key the address shows nothing.
    expect(preview.url()).toMatch(/^http:\/\/localhost:\d+\/$/);
    const stranger = await (await suite.newContext()).newPage();
    const refused = await stranger.goto(new URL('/', String(window.args.url)).toString());
    expect(refused?.status()).toBe(403);
    await preview.screenshot({ path: path.join(suite.screenshotDir, 'goal-preview.png') });
  });
});
