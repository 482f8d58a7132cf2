// Reviewing the demo agent's work in chromium against the stand-in: three goals run to tasks that
// wait for review; the workspace shows their gates, checklist, diff (edited and committed in the
// task's worktree) and conversation, approves, closes and reopens, and moves on when a task is
// decided elsewhere.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { goalToReview as sharedGoalToReview, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let projectFolder = '';
let taskIds: string[] = [];

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const listOf = async (pathname: string) => (await sidecarJson('GET', pathname)).data as Array<Record<string, unknown>>;

const goalToReview = (projectId: string, title: string) => sharedGoalToReview(suite.sidecar, projectId, title);

const git = (folder: string, ...args: string[]) =>
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args], { encoding: 'utf8' });

/** The last commit subjects of every worktree of the project. */
function worktreeSubjects(): string[] {
  const listed = git(projectFolder, 'worktree', 'list', '--porcelain');
  const folders = listed
    .split('\n')
    .filter((line) => line.startsWith('worktree '))
    .map((line) => line.slice('worktree '.length));
  return folders.map((folder) => git(folder, 'log', '-1', '--format=%s').trim());
}

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-review-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Greeter\n');
  git(projectFolder, 'init', '-q', '-b', 'main');
  git(projectFolder, 'add', '-A');
  git(projectFolder, 'commit', '-qm', 'first');
  const project = await sidecarJson('POST', '/api/projects', { name: 'Greeter', directory: projectFolder });
  taskIds = [];
  for (const title of ['Add a greeting', 'Add a farewell', 'Add a welcome banner']) {
    taskIds.push(await goalToReview(String(project.id), title));
  }
}, 60_000);

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

async function openWorkspace(): Promise<{ page: Page; requests: Request[] }> {
  const context = await suite.newContext({ context: { viewport: { width: 1360, height: 860 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  const requests: Request[] = [];
  page.on('request', (request) => requests.push(request));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  // The awaiting-review poll queues the three tasks; the rail's chip opens the workspace.
  await page.getByTestId('status-rail').getByText('3 reviews').click();
  await page.getByTestId('review-workspace').waitFor();
  return { page, requests };
}

const apiPath = (request: Request) => new URL(request.url()).pathname;

describe('the review workspace', () => {
  test('reviews, approves and moves on through the queue', async () => {
    // The queue holds the waiting tasks in the order the sidecar lists them.
    const queued = (await listOf('/api/tasks?status=awaiting_review&limit=10')).map((task) => ({ id: String(task.id), title: String(task.title) }));
    expect(queued.map((task) => task.id).sort()).toEqual([...taskIds].sort());
    const [first, second, third] = queued as [{ id: string; title: string }, { id: string; title: string }, { id: string; title: string }];
    const { page, requests } = await openWorkspace();
    const workspace = page.getByTestId('review-workspace');
    await expect.poll(() => page.getByTestId('review-position').textContent()).toBe('1 of 3');
    expect(await page.getByTestId('review-title').textContent()).toBe(first.title);
    expect(await page.getByTestId('review-tier').textContent()).toBe('Blocking review');
    // The gate band shows the stored report: the demo run's tests were skipped, the scan passed.
    const band = page.getByTestId('review-gate-band');
    await until(async () => (await band.getByTestId('pipeline-gate-tests').getAttribute('data-status')) === 'skipped');
    expect(await band.getByTestId('pipeline-gate-security').getAttribute('data-status')).toBe('pass');
    expect(await band.getByTestId('pipeline-gate-review').getAttribute('data-status')).toBe('running');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'review-summary.png') });

    // Four clicks on one checklist item: four PATCH bodies with the states in order.
    await workspace.getByRole('tab', { name: 'Checklist' }).click();
    const checklistItems = page.getByTestId('checklist-item');
    await checklistItems.first().waitFor();
    const patches = () =>
      requests.filter((request) => request.method() === 'PATCH' && apiPath(request) === `/api/tasks/${first.id}/review-analysis/checklist`);
    for (let click = 0; click < 4; click++) await checklistItems.first().click();
    await until(() => patches().length === 4);
    expect(patches().map((request) => request.postDataJSON())).toEqual(
      ['verified', 'not_applicable', 'flagged', 'unchecked'].map((state) => ({ itemIndex: 0, state })),
    );

    // A blocking review with an unchecked item holds Approve back.
    const approve = page.getByTestId('review-approve');
    expect(await approve.isDisabled()).toBe(true);
    expect(await approve.getAttribute('title')).toBe('Resolve all checklist items before approving');

    const count = await checklistItems.count();
    for (let at = 0; at < count; at++) await checklistItems.nth(at).click();
    await until(async () => !(await approve.isDisabled()));
    await page.screenshot({ path: path.join(suite.screenshotDir, 'review-checklist.png') });
    await approve.click();
    // A large checklist approved within seconds of opening asks for a second click.
    if (count > 3) {
      await page.getByTestId('review-short-warning').waitFor();
      await approve.click();
    }
    await until(async () => (await page.getByTestId('review-title').textContent()) === second.title);
    expect(await page.getByTestId('review-position').textContent()).toBe('1 of 2');
    expect(await workspace.getByRole('tab', { name: 'Summary' }).getAttribute('aria-selected')).toBe('true');
    // Landing the approved work may already have moved the task on to done.
    expect(['approved', 'done']).toContain((await sidecarJson('GET', `/api/tasks/${first.id}`)).status);

    // Diff: the demo agent's file, its path as one encoded segment, viewed once it has shown.
    await workspace.getByRole('tab', { name: 'Diff' }).click();
    const row = page.getByTestId('diff-file-row').first();
    const file = String(await row.getAttribute('data-path'));
    expect(file).toBe('kestrune-demo-change.md');
    await until(() => requests.some((request) => apiPath(request) === `/api/tasks/${second.id}/diff/${encodeURIComponent(file)}`));
    await until(async () => (await row.getAttribute('data-status')) === 'viewed');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'review-diff.png') });

    // Edit, Save + Commit: a new commit in the task's worktree and fresh hunks.
    await page.getByTestId('diff-edit').click();
    const editor = page.getByTestId('diff-editor');
    await editor.fill('# Reviewed\n\nEdited during the review.\n');
    await page.getByTestId('diff-save').click();
    await editor.waitFor({ state: 'detached' });
    await page.getByTestId('diff-body').getByText('Edited during the review.').waitFor();
    expect(worktreeSubjects()).toContain(`Review edit of ${file}`);

    // A quick question starts the chat, the next one is sent into it; both reach the run's transcript
    // and each reply shows in the pane.
    await workspace.getByRole('tab', { name: 'Conversation' }).click();
    const runs = await listOf(`/api/agents?taskId=${second.id}`);
    const transcript = async () =>
      ((await listOf(`/api/agents/${String(runs[0]?.id)}/transcript?limit=500`)) as Array<{ role: string; content: string }>).map(
        (line) => `${line.role}: ${line.content}`,
      );
    await page.getByTestId('quick-question').first().click();
    // The agent's reply shows in the pane; it is stored after the question, and the chat takes the
    // next one only then.
    await page.locator('[data-testid="chat-message"][data-role="agent"]').first().waitFor();
    await until(async () => {
      const lines = await transcript();
      const asked = lines.lastIndexOf('user: Why did you choose this approach?');
      return asked >= 0 && lines.slice(asked + 1).some((line) => line.startsWith('agent: '));
    });
    const input = page.getByTestId('chat-input');
    await input.fill('Is the banner translated?');
    await input.press('Enter');
    await until(async () => (await page.getByTestId('chat-message').count()) === 4);
    const chatPosts = requests.filter((request) => request.method() === 'POST' && apiPath(request).startsWith('/api/chat/'));
    expect(chatPosts.map((request) => [apiPath(request), request.postDataJSON()])).toEqual([
      [`/api/chat/${second.id}/start`, { message: 'Why did you choose this approach?' }],
      [`/api/chat/${second.id}/send`, { message: 'Is the banner translated?' }],
    ]);
    await until(async () => (await transcript()).includes('user: Is the banner translated?'));
    expect(await transcript()).toContain('user: Why did you choose this approach?');

    // Escape closes; reopening shows the same item with the checklist states it had.
    await workspace.getByRole('tab', { name: 'Checklist' }).click();
    await checklistItems.first().click();
    await until(async () => (await checklistItems.first().getAttribute('data-state')) === 'verified');
    await page.keyboard.press('Escape');
    await workspace.waitFor({ state: 'detached' });
    await page.getByTestId('status-rail').getByText('2 reviews').click();
    expect(await page.getByTestId('review-title').textContent()).toBe(second.title);
    await workspace.getByRole('tab', { name: 'Checklist' }).click();
    await until(async () => (await checklistItems.first().getAttribute('data-state')) === 'verified');

    // Decided elsewhere (through the API), the shown task leaves the queue and the next one shows.
    await sidecarJson('PATCH', `/api/tasks/${second.id}`, { status: 'approved' });
    await until(async () => (await page.getByTestId('review-title').textContent()) === third.title);
    expect(await page.getByTestId('review-position').count()).toBe(0);
  }, 90_000);
});
