// The task board and the activity view in chromium against the stand-in: tasks the demo agent
// made through goals, followed by goal and by status, decided from their cards; and what happened
// found again in the activity list.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { goalToReview as sharedGoalToReview, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

// Runs slow enough that a running task can be stopped from its card.
const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_DEMO_AGENT_PACE_MS: '400' }) });
let projectFolder = '';
const goalTask: Record<string, string> = {};
let notifyTask = '';
let blockedTask = '';

const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);
const listOf = async (pathname: string) => (await sidecarJson('GET', pathname)).data as Array<Record<string, unknown>>;
const statusOf = async (taskId: string) => String((await sidecarJson('GET', `/api/tasks/${taskId}`)).status);

const goalToReview = (projectId: string, title: string) => sharedGoalToReview(suite.sidecar, projectId, title);

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-board-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Board\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', projectFolder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const projectId = String((await sidecarJson('POST', '/api/projects', { name: 'Board', directory: projectFolder })).id);
  const [first, second] = await Promise.all([goalToReview(projectId, 'Add a greeting'), goalToReview(projectId, 'Add a farewell')]);
  goalTask.greeting = first;
  goalTask.farewell = second;
  // A task that only notifies, awaiting review, and one that waits for it.
  notifyTask = String((await sidecarJson('POST', '/api/tasks', { title: 'Update the changelog', hitlTier: 'notify', assignedAdapter: 'gemini' })).id);
  for (const status of ['running', 'awaiting_review']) await sidecarJson('PATCH', `/api/tasks/${notifyTask}`, { status });
  blockedTask = String((await sidecarJson('POST', '/api/tasks', { title: 'Publish the release', dependsOn: [notifyTask] })).id);
}, 90_000);

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

/** The view in a fresh page; with `clock`, the page's clock can be stopped and moved by the test. */
async function openView(view: 'taskboard' | 'activity', clock = false): Promise<{ page: Page; requests: Request[] }> {
  const context = await suite.newContext({ context: { viewport: { width: 1440, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  if (clock) await context.clock.install();
  const page = await openSidecarPage(context, suite.sidecar);
  const requests: Request[] = [];
  page.on('request', (request) => requests.push(request));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: id })), view);
  await page.getByTestId(view === 'taskboard' ? 'task-board' : 'activity-view').waitFor();
  return { page, requests };
}

const cardOf = (page: Page, taskId: string): Locator => page.locator(`[data-testid="task-card"][data-task-id="${taskId}"]`);
async function openCard(page: Page, taskId: string): Promise<Locator> {
  const card = cardOf(page, taskId);
  if ((await card.getByTestId('task-card-open').count()) === 0) await card.click({ position: { x: 6, y: 6 } });
  await card.getByTestId('task-card-open').waitFor();
  return card;
}

describe('the task board', () => {
  test('follows tasks by goal and by status, and decides them from their cards', async () => {
    const { page, requests } = await openView('taskboard');
    const titles = page.getByTestId('goal-group-title');
    await until(async () => (await titles.count()) === 3);
    expect((await titles.allTextContents()).sort()).toEqual(['Add a farewell', 'Add a greeting', 'Ungrouped Tasks']);
    const ungrouped = page.getByTestId('goal-group').filter({ has: page.getByText('Ungrouped Tasks') });
    await ungrouped.getByText('2 tasks').waitFor();
    expect(await ungrouped.getByTestId('goal-progress-ring').textContent()).toBe('0%');
    await cardOf(page, blockedTask).waitFor();
    expect(await ungrouped.getByText('BLOCKED').count()).toBe(1);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'task-board-timeline.png') });

    await page.getByTestId('task-board').getByRole('button', { name: 'Board', exact: true }).click();
    for (const column of ['pending', 'running', 'awaiting_review', 'done']) await page.getByTestId(`status-column-${column}`).waitFor();
    await page.getByTestId('task-board').getByRole('button', { name: 'Timeline', exact: true }).click();

    const gemini = page.getByTestId('task-adapter-filter').getByRole('button', { name: 'Gemini' });
    await gemini.click();
    await until(async () => (await page.getByTestId('task-card').count()) === 1);
    await gemini.click();
    expect(await page.getByTestId('task-adapter-filter').getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true');

    // Approving the notifying task: approved once the list has reloaded, shown among the finished.
    await (await openCard(page, notifyTask)).getByRole('button', { name: 'Approve' }).click();
    await page.getByRole('button', { name: 'Show archived (1)' }).click();
    await until(async () => (await cardOf(page, notifyTask).getByTestId('task-status').textContent()) === 'approved');

    // A blocking task with an open checklist: the server's refusal stands under the buttons.
    const greeting = await openCard(page, goalTask.greeting!);
    await greeting.getByRole('button', { name: 'Approve' }).click();
    await greeting.getByTestId('task-action-error').getByText('Resolve all checklist items before approving').waitFor();
    expect(await statusOf(goalTask.greeting!)).toBe('awaiting_review');

    // Requesting changes: blanks keep the button disabled; the comment goes out as typed.
    await (await openCard(page, goalTask.farewell!)).getByRole('button', { name: 'Reject' }).click();
    const dialog = page.getByRole('dialog', { name: 'Reject Task' });
    const comment = dialog.getByPlaceholder('Describe what needs to change...');
    await comment.fill('   ');
    expect(await dialog.getByRole('button', { name: 'Reject' }).isDisabled()).toBe(true);
    await comment.fill(' Say goodbye politely ');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'task-board-reject.png') });
    await dialog.getByRole('button', { name: 'Reject' }).click();
    await dialog.waitFor({ state: 'detached' });
    const rejection = requests.find((request) => request.method() === 'POST' && request.url().endsWith(`/api/tasks/${goalTask.farewell}/reject`));
    expect(rejection?.postDataJSON()).toEqual({ comment: ' Say goodbye politely ' });
    // The comment goes back to the agent: the answer came once a second run on the task's branch
    // had started, and the task waits for review again once that run has seen the comment.
    expect(await listOf(`/api/agents?taskId=${goalTask.farewell}`)).toHaveLength(2);
    await until(async () => (await statusOf(goalTask.farewell!)) === 'awaiting_review');
    await until(async () => (await cardOf(page, goalTask.farewell!).getByTestId('task-status').textContent()) === 'awaiting review');
    const change = await sidecarJson('GET', `/api/tasks/${goalTask.farewell}/diff/kestrune-demo-change.md`);
    expect(JSON.stringify(change)).toContain('After the review: Say goodbye politely');

    // Reassigning runs the task again, with the agent chosen; stopping it fails the task.
    const farewell = await openCard(page, goalTask.farewell!);
    await farewell.getByRole('button', { name: 'Reassign' }).click();
    await farewell.getByTestId('reassign-menu').getByRole('button', { name: 'Codex' }).click();
    await until(async () => (await cardOf(page, goalTask.farewell!).getByTestId('task-status').textContent()) === 'running');
    const reassigned = await listOf('/api/activity?type=audit&q=task_reassigned');
    expect(reassigned.map((entry) => [entry.entityId, entry.adapter])).toEqual([[goalTask.farewell, 'codex']]);
    await (await openCard(page, goalTask.farewell!)).getByRole('button', { name: 'Stop' }).click();
    await until(async () => (await cardOf(page, goalTask.farewell!).getByTestId('task-status').textContent()) === 'failed');
    expect(await statusOf(goalTask.farewell!)).toBe('failed');
  });
});

describe('the activity view', () => {
  test('asks with its parameters in order, after a pause in typing, and names an empty search', async () => {
    const { page, requests } = await openView('activity', true);
    const asked = () => requests.filter((request) => new URL(request.url()).pathname === '/api/activity').map((request) => new URL(request.url()).search);
    await until(() => asked().length === 1);
    expect(asked()).toEqual(['?limit=100']);
    await page.getByText('task rejected').first().waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'activity.png') });

    // Typed key by key while the page's clock stands, so a busy machine's gaps between the keys
    // cannot count as pauses: only the 300 ms pause after the last key sends the search.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.getByPlaceholder('Search activity...').pressSequentially('polite', { delay: 40 });
    await page.clock.runFor(300);
    await until(() => asked().length === 2);
    expect(asked()[1]).toBe('?q=polite&limit=100');
    await page.clock.resume();
    await page.getByRole('button', { name: 'audit', exact: true }).click();
    await page.getByRole('button', { name: 'claude', exact: true }).click();
    await until(() => asked().length === 4);
    expect(asked()[3]).toBe('?q=polite&type=audit&adapter=claude&limit=100');

    await page.getByPlaceholder('Search activity...').fill('nothing like this');
    await page.getByText('No results for "nothing like this".').waitFor();
    await page.getByPlaceholder('Search activity...').fill('');
    await page.getByRole('button', { name: 'transcript', exact: true }).click();
    await page.getByRole('button', { name: 'gemini', exact: true }).click();
    await page.getByText('No activity yet').waitFor();
    await page.getByText('Create a goal or import a session to start seeing activity here.').waitFor();
  }, 30_000);
});
