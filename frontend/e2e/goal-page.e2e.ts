// The goal page against the stand-in with the demo agent: a goal followed from its first design
// document to its task's transcript, a swarm deployed and aborted, an isolated workspace viewed,
// applied and discarded, and a failed task retried.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

// Slow enough that a stage or a swarm can be seen under way, quick enough for the suite.
const suite = e2eSuite({
  sidecarEnv: () => ({ KESTRUNE_DEMO_AGENT_PACE_MS: '150', KESTRUNE_DEMO_AGENT_LINES: '10' }),
});
const folders: string[] = [];

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

afterAll(() => folders.forEach((folder) => rmSync(folder, { recursive: true, force: true })));

async function project(name: string, topFolders: string[] = []): Promise<{ id: string; folder: string }> {
  const folder = mkdtempSync(path.join(tmpdir(), `kestrune-${name}-`));
  folders.push(folder);
  writeFileSync(path.join(folder, 'README.md'), `# ${name}\n`);
  for (const top of topFolders) {
    mkdirSync(path.join(folder, top));
    writeFileSync(path.join(folder, top, 'index.md'), `# ${top}\n`);
  }
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const created = await sidecarJson('POST', '/api/projects', { name, directory: folder });
  return { id: String(created.id), folder };
}

async function newGoal(projectId: string, title: string, extra: Record<string, unknown> = {}): Promise<string> {
  return String((await sidecarJson('POST', '/api/goals', { title, projectId, ...extra })).id);
}

async function listOf(pathname: string): Promise<Record<string, unknown>[]> {
  return (await sidecarJson('GET', pathname)).data as Record<string, unknown>[];
}

async function approveSpecs(goalId: string) {
  await until(async () => {
    const specs = await listOf(`/api/specs?goalId=${goalId}`);
    return specs.length === 3 && specs.every((spec) => spec.status === 'pending_review');
  });
  for (const spec of await listOf(`/api/specs?goalId=${goalId}`))
    await sidecarJson('POST', `/api/specs/${String(spec.id)}/approve`);
}

async function taskWhen(goalId: string, status: string): Promise<string> {
  let taskId = '';
  await until(async () => {
    const [task] = await listOf(`/api/tasks?goalId=${goalId}`);
    taskId = task?.status === status ? String(task.id) : '';
    return taskId !== '';
  });
  return taskId;
}

async function openGoal(goalId: string, width = 1280): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('goal-card').first().waitFor();
  await page.evaluate((view) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: view })), `goal:${goalId}`);
  await page.getByTestId('goal-detail').waitFor();
  return page;
}

const toast = (page: Page, text: string) => page.getByTestId('goal-toast').filter({ hasText: text }).waitFor();

test('a goal is followed from its first design document to its task’s transcript', async () => {
  const { id: projectId } = await project('follow');
  const goalId = await newGoal(projectId, 'Follow a goal');
  const page = await openGoal(goalId);
  await page.getByText(`goal/${goalId.slice(0, 8)}`).waitFor();

  await sidecarJson('POST', `/api/goals/${goalId}/start`);
  const firstStage = page.getByTestId('goal-stage').first();
  await until(async () => (await firstStage.getAttribute('data-stage-state')) === 'current');
  expect(await firstStage.textContent()).toBe('Spec');
  expect(await page.getByTestId('goal-tab-specs').getAttribute('aria-selected')).toBe('true');
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-specs-1280.png') });

  // The three are written one after the other; each is approved from its row once it waits for review.
  // While they wait the pipeline stands at the specs' review, which the page shows on the Specs tab.
  // The button is looked for and pressed in one step in the page: the page may follow the
  // pipeline to another tab between a look from here and a click, and a click would then wait
  // for a button that is gone.
  const approveFirst = () =>
    page.evaluate(() => {
      const buttons = document.querySelectorAll<HTMLButtonElement>('[data-testid="goal-detail"] button');
      [...buttons].find((button) => button.textContent === 'Approve' && !button.disabled)?.click();
    });
  // The Specs tab is pressed only while a document is left to approve: pressed after the last
  // approval had moved the page on to the Tasks tab, it would keep the page there for good.
  await until(async () => {
    const specs = await listOf(`/api/specs?goalId=${goalId}`);
    if (specs.length === 3 && specs.every((spec) => spec.status === 'approved')) return true;
    await page.getByTestId('goal-tab-specs').click();
    await approveFirst();
    return false;
  });
  // The page follows the pipeline on from the Specs tab: to Tasks, or straight to Review when the
  // demo task was done before the page's next look at the goal. The transcript is on the Tasks tab.
  const selected = async (tab: string) => (await page.getByTestId(`goal-tab-${tab}`).getAttribute('aria-selected')) === 'true';
  await until(async () => (await selected('tasks')) || (await selected('review')));
  await page.getByTestId('goal-tab-tasks').click();
  // The card opens its run's transcript, so it is pressed once the task's run has started.
  await until(async () => {
    const [task] = await listOf(`/api/tasks?goalId=${goalId}`);
    return task !== undefined && (await listOf(`/api/agents?taskId=${String(task.id)}`)).length > 0;
  });
  await page.getByTestId('goal-task-card').click();
  const transcript = page.getByTestId('transcript-viewer');
  // The demo agent's first progress line, stored or still live.
  await transcript.getByText('Working (1 of 10).').first().waitFor({ timeout: 30000 });
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-transcript-1280.png') });

  await page.keyboard.press('Escape');
  await transcript.waitFor({ state: 'detached' });
  expect(await page.getByTestId('goal-detail').count()).toBe(1);
  await page.keyboard.press('Escape');
  await page.getByTestId('goal-detail').waitFor({ state: 'detached' });
  // Three design documents and a task run on the demo agent, each followed in the page: on two
  // busy cores this took more than two minutes.
}, 300_000);

test('a swarm is deployed by module and aborted', async () => {
  const { id: projectId } = await project('swarm', ['api', 'docs', 'web', 'tools']);
  const goalId = await newGoal(projectId, 'Work as a swarm');
  const page = await openGoal(goalId);
  await page.getByTestId('deploy-swarm-btn').click();
  const dialog = page.getByTestId('swarm-deploy-modal');
  await dialog.getByTestId('swarm-agent-slider').fill('4');
  await dialog.getByTestId('swarm-strategy-module').click();
  await dialog.getByText('Agent count: 4').waitFor();
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-swarm-dialog-1280.png') });
  await dialog.getByTestId('swarm-deploy-confirm').click();
  await toast(page, 'Swarm deployed with 4 agents');
  await until(async () => (await page.locator('[data-testid^="swarm-partition-"]').count()) === 4);
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-swarm-1280.png') });
  await page.getByTestId('swarm-abort-btn').click();
  await toast(page, 'Swarm aborted');
  await page.getByTestId('swarm-status').filter({ hasText: 'aborted' }).waitFor();
});

test('an isolated workspace is viewed, applied after its task is approved, and another one discarded', async () => {
  const { id: projectId, folder } = await project('isolated');
  const goalId = await newGoal(projectId, 'Work in isolation', { sandbox: true });
  await sidecarJson('POST', `/api/goals/${goalId}/start`);
  await approveSpecs(goalId);
  const taskId = await taskWhen(goalId, 'awaiting_review');

  const page = await openGoal(goalId);
  await page.getByRole('button', { name: 'View Changes' }).click();
  const changes = page.getByTestId('sandbox-changes');
  await changes.getByText('1 file changed').waitFor();
  expect(await changes.getByTestId('sandbox-change').textContent()).toMatch(/^Akestrune-demo-change\.md\+\d+$/);

  await sidecarJson('PATCH', `/api/tasks/${taskId}`, { status: 'approved' });
  await page.getByTestId('goal-status').filter({ hasText: 'done' }).waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Apply to Project' }).click();
  await toast(page, 'Workspace changes applied to project.');
  // Merged into the checked-out main once: a commit, its files in the folder, no second Apply.
  await page.getByTestId('goal-landed').filter({ hasText: 'Merged into main at' }).waitFor();
  expect(await page.getByRole('button', { name: 'Apply to Project' }).count()).toBe(0);
  expect(existsSync(path.join(folder, 'kestrune-demo-change.md'))).toBe(true);
  expect(execFileSync('git', ['-C', folder, 'status', '--porcelain'], { encoding: 'utf8' })).toBe('');
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-applied-1280.png') });

  const otherId = await newGoal(projectId, 'Throw this away', { sandbox: true });
  await page.evaluate((view) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: view })), `goal:${otherId}`);
  await page.getByText('Throw this away').waitFor();
  await page.getByRole('button', { name: 'Discard' }).click();
  await toast(page, 'Isolated workspace discarded. All agent changes removed.');
  await page.getByTestId('isolated-workspace-panel').waitFor({ state: 'detached' });
  // Three design documents, a task run and its check on the demo agent, as in the first test.
}, 120_000);

test('a failed task is retried from its card, on a narrow window too', async () => {
  const { id: projectId } = await project('retry');
  const goalId = await newGoal(projectId, 'Fail once', { description: 'Please demo:fail:implement here.' });
  await sidecarJson('POST', `/api/goals/${goalId}/start`);
  await approveSpecs(goalId);
  const taskId = await taskWhen(goalId, 'failed');

  const page = await openGoal(goalId, 600);
  await page.getByTestId('goal-tab-tasks').click();
  await page.getByRole('button', { name: 'Retry' }).click();
  await until(async () => (await listOf(`/api/agents?taskId=${taskId}`)).length === 2);
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-tasks-600.png') });
});

test('a goal is started from its page, sent back once from its Review tab, and lands as a commit', async () => {
  const { id: projectId, folder } = await project('land');
  const git = (...args: string[]) => execFileSync('git', ['-C', folder, ...args], { encoding: 'utf8' });
  const goalId = await newGoal(projectId, 'Land a greeting');
  const page = await openGoal(goalId);
  await page.getByTestId('goal-start').click();
  await page.getByTestId('goal-start').waitFor({ state: 'detached' });
  await approveSpecs(goalId);
  const taskId = await taskWhen(goalId, 'awaiting_review');

  // The Review tab's card opens the review workspace on the task; Request Changes sends it back.
  const reviewCard = async () => {
    await page.getByTestId('goal-tab-review').click();
    await page.getByTestId('goal-task-card').click();
    await page.getByTestId('review-workspace').waitFor();
  };
  await reviewCard();
  // The decided task leaves the workspace: it closes when that was the only item, or shows the
  // next one (other goals of the suite may wait for review too), which Escape closes. Escape is
  // pressed only once the workspace has left the task, or it would reach the goal page instead.
  const closeWorkspace = async () => {
    const shownTitle = () => page.evaluate(() => document.querySelector('[data-testid="review-title"]')?.textContent ?? null);
    await until(async () => (await shownTitle()) !== 'Implement: Land a greeting');
    if ((await shownTitle()) !== null) await page.keyboard.press('Escape');
    await page.getByTestId('review-workspace').waitFor({ state: 'detached' });
  };
  expect(await page.getByTestId('review-title').textContent()).toBe('Implement: Land a greeting');
  await page.getByTestId('review-feedback').fill('Greet by name');
  await page.getByRole('button', { name: 'Request Changes' }).click();
  await until(async () => (await listOf(`/api/agents?taskId=${taskId}`)).length === 2);
  await closeWorkspace();
  await taskWhen(goalId, 'awaiting_review');

  await reviewCard();
  const items = page.getByTestId('checklist-item');
  await page.getByRole('tab', { name: 'Checklist' }).click();
  await items.first().waitFor();
  for (let at = 0; at < (await items.count()); at++) await items.nth(at).click();
  const approve = page.getByTestId('review-approve');
  await until(async () => !(await approve.isDisabled()));
  await approve.click();
  if ((await page.getByTestId('review-short-warning').count()) > 0) await approve.click();
  await until(async () => (await sidecarJson('GET', `/api/tasks/${taskId}`)).status !== 'awaiting_review');
  await closeWorkspace();

  await page.getByTestId('goal-status').filter({ hasText: 'done' }).waitFor({ timeout: 60000 });
  await page.getByTestId('goal-landed').filter({ hasText: 'Merged into main at' }).waitFor();
  await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-page-landed-1280.png') });
  expect(git('show', 'main:kestrune-demo-change.md')).toContain('After the review: Greet by name');
  expect(git('log', '--format=%an', 'main')).toBe('Kestrune\nKestrune\nT\n');
  expect(git('status', '--porcelain')).toBe('');
  expect(git('for-each-ref', 'refs/heads/kestrune/')).toBe('');
  expect(git('worktree', 'list', '--porcelain').match(/^worktree /gm)).toHaveLength(1);
}, 180_000);
