// The Floor and the agent flow in chromium against the stand-in with the demo agent: a goal's
// runs moving through the lanes, a card's output and gates, stopping a run, sending one to
// review, the minimised mission, swarm events; then each goal's pipeline as a graph, and a goal
// created from the agent flow.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page, Request, WebSocketRoute } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

// Runs long enough to be watched and stopped from their cards.
const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_DEMO_AGENT_PACE_MS: '200', KESTRUNE_DEMO_AGENT_LINES: '25' }) });
let projectFolder = '';
let projectId = '';
const goals: Record<string, string> = {};

const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);
const listOf = async (pathname: string) => (await sidecarJson('GET', pathname)).data as Array<Record<string, unknown>>;
const flowTimeoutMs = 150_000;

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-floor-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Floor\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', projectFolder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  projectId = String((await sidecarJson('POST', '/api/projects', { name: 'Greetings', directory: projectFolder })).id);
});

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

interface FloorPage {
  page: Page;
  requests: Request[];
  /** Sends a live event to the page as if the sidecar had. */
  inject: (event: Record<string, unknown>) => void;
}

async function openPage(width = 1280): Promise<FloorPage> {
  const context = await suite.newContext({ context: { viewport: { width, height: 860 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  let stream: WebSocketRoute | undefined;
  await context.routeWebSocket(/\/ws(\?|$)/, (route) => {
    stream = route;
    const server = route.connectToServer();
    route.onMessage((message) => server.send(message));
    server.onMessage((message) => route.send(message));
  });
  const page = await openSidecarPage(context, suite.sidecar);
  const requests: Request[] = [];
  page.on('request', (request) => requests.push(request));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await until(() => stream !== undefined);
  return { page, requests, inject: (event) => stream?.send(JSON.stringify(event)) };
}

const navigate = (page: Page, view: string) =>
  page.evaluate((id) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: id })), view);

/** Shows the Floor afresh, so it loads the runs as they stand now. */
async function showFloor(page: Page): Promise<void> {
  await navigate(page, 'dashboard');
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await navigate(page, 'floor');
  await page.getByTestId('floor-header').waitFor();
}

const runCard = (page: Page, lane: string, runId: string): Locator =>
  page.getByTestId(`swimlane-${lane}`).locator(`[data-run-id="${runId}"]`);

async function runsWhere(predicate: (run: Record<string, unknown>) => boolean): Promise<Array<Record<string, unknown>>> {
  let found: Array<Record<string, unknown>> = [];
  await until(async () => {
    found = (await listOf('/api/agents')).filter(predicate);
    return found.length > 0;
  });
  return found;
}

async function approveSpecs(goalId: string): Promise<void> {
  let specs: Array<Record<string, unknown>> = [];
  await until(async () => {
    specs = await listOf(`/api/specs?goalId=${goalId}`);
    return specs.length === 3 && specs.every((spec) => spec.status === 'pending_review');
  });
  for (const spec of specs) await sidecarJson('POST', `/api/specs/${String(spec.id)}/approve`);
}

async function taskOf(goalId: string, status: string): Promise<string> {
  let task: Record<string, unknown> | undefined;
  await until(async () => {
    task = (await listOf(`/api/tasks?goalId=${goalId}`))[0];
    return task?.status === status;
  });
  return String(task?.id);
}

async function startGoal(title: string): Promise<string> {
  const goalId = String((await sidecarJson('POST', '/api/goals', { title, projectId })).id);
  await sidecarJson('POST', `/api/goals/${goalId}/start`);
  return goalId;
}

describe('the floor', () => {
  test('an empty store says so, and its button opens the mission bar', async () => {
    const { page } = await openPage();
    await navigate(page, 'floor');
    await page.getByText('No active agents').waitFor();
    expect(await page.getByTestId('floor-view').count()).toBe(0);
    expect(await page.getByTestId('floor-agent-count').textContent()).toBe('0 agents running');
    await page.getByTestId('floor-pool-status').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'floor-empty-1280.png') });
    await page.getByTestId('floor-kestrune-btn').click();
    await page.getByTestId('mission-intent-input').waitFor();
  });

  test('a goal\'s runs move from its first lane to Implement, then to Review & Commit', async () => {
    const { page } = await openPage();
    goals.greeting = await startGoal('Add a greeting');
    const [specRun] = await runsWhere((run) => run.status === 'running' && run.pipelineRole === 'spec');
    await showFloor(page);
    const card = runCard(page, 'spec', String(specRun?.id));
    await card.waitFor();
    expect(await page.getByTestId('floor-agent-count').textContent()).toBe('1 agent running');
    // The pool's load is a read of its own, apart from the runs that drew the card.
    await expect.poll(() => page.getByTestId('floor-pool-status').textContent()).toMatch(/^1\/\d+ slots used/);

    // The expanded card's last output follows the run.
    await card.getByTestId('agent-card-status').click();
    const output = card.getByTestId('agent-last-output');
    await output.waitFor();
    const first = await output.textContent();
    await until(async () => (await output.textContent()) !== first);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'floor-spec-1280.png') });
    await card.getByTestId('agent-card-status').getByText('completed').waitFor({ timeout: 30_000 });

    // A second goal for the stop below, while this one goes on to its task.
    goals.farewell = await startGoal('Add a farewell');
    await approveSpecs(goals.greeting);
    const taskId = await taskOf(goals.greeting, 'running');
    const [taskRun] = await runsWhere((run) => run.taskId === taskId);
    await showFloor(page);
    await runCard(page, 'implement', String(taskRun?.id)).waitFor();

    await taskOf(goals.greeting, 'awaiting_review');
    await showFloor(page);
    const waiting = runCard(page, 'review', String(taskRun?.id));
    await waiting.getByTestId('agent-gates').waitFor();
    expect(await runCard(page, 'implement', String(taskRun?.id)).count()).toBe(1);
    await waiting.getByTestId('pipeline-status-compact').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'floor-review-1280.png') });
    await waiting.click({ position: { x: 8, y: 8 } });
    await waiting.getByRole('button', { name: 'Review & Commit' }).click();
    await page.getByTestId('review-workspace').waitFor();
    await until(async () => ((await page.getByTestId('review-title').textContent()) ?? '').length > 0);
  }, flowTimeoutMs);

  test('"Stop Agent" stops a running task, on a narrow window too', async () => {
    const { page } = await openPage(600);
    await approveSpecs(goals.farewell!);
    const taskId = await taskOf(goals.farewell!, 'running');
    const [taskRun] = await runsWhere((run) => run.taskId === taskId && run.status === 'running');
    await showFloor(page);
    const card = runCard(page, 'implement', String(taskRun?.id));
    await card.getByTestId('agent-card-status').click();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'floor-running-600.png') });
    await card.getByRole('button', { name: 'Stop Agent' }).click();
    await taskOf(goals.farewell!, 'failed');
    expect(await card.getByRole('alert').count()).toBe(0);
  }, flowTimeoutMs);

  test('a minimised mission shows the strip: "Open" while it runs, "View" once complete', async () => {
    const { page } = await openPage();
    await navigate(page, 'floor');
    await page.getByTestId('floor-header').waitFor();
    await page.getByTestId('floor-kestrune-btn').click();
    const input = page.getByTestId('mission-intent-input');
    await input.fill('Summarise the floor');
    await input.press('Enter');
    await page.getByTestId('mission-running-panel').waitFor();
    await page.getByRole('button', { name: 'Minimize' }).dispatchEvent('click');
    const strip = page.getByTestId('mission-strip');
    await strip.getByRole('button', { name: 'Open' }).waitFor();
    await strip.getByRole('button', { name: 'View' }).waitFor({ timeout: 60_000 });
  }, flowTimeoutMs);

  test('an event of type swarm:update asks for the swarms at once', async () => {
    const { page, requests, inject } = await openPage();
    await navigate(page, 'floor');
    await page.getByTestId('floor-header').waitFor();
    const swarmRequests = () => requests.filter((request) => new URL(request.url()).pathname === '/api/swarms');
    // Right after a poll, so the next request before the 5 s interval can only be the event's.
    const seen = swarmRequests().length;
    await until(() => swarmRequests().length > seen);
    const afterPoll = Date.now();
    inject({ type: 'swarm:update' });
    await until(() => swarmRequests().length > seen + 1);
    expect(Date.now() - afterPoll).toBeLessThan(4000);
    expect(new URL(swarmRequests().at(-1)!.url()).search).toBe('?status=running&limit=10');
  }, 30_000);
});

/** The goal's graph, under Active or, for a finished goal, under History. */
async function goalFlow(page: Page, goalId: string): Promise<Locator> {
  const flow = page.getByTestId(`goal-flow-${goalId}`);
  const status = String((await sidecarJson('GET', `/api/goals/${goalId}`)).status);
  const finished = ['done', 'approved', 'failed', 'rejected', 'archived', 'pr_closed'].includes(status);
  await page.getByRole('button', { name: finished ? 'History' : 'Active' }).click();
  await flow.waitFor();
  return flow;
}

describe('the agent flow', () => {
  test('draws each goal\'s pipeline, its history and a node\'s detail, and creates a goal', async () => {
    await sidecarJson('POST', '/api/tasks', { title: 'Check the farewell', goalId: goals.farewell, pipelineRole: 'test_spec' });
    const { page, requests } = await openPage();
    await navigate(page, 'agentflow');
    await page.getByTestId('agentflow-view').waitFor();
    const greeting = await goalFlow(page, goals.greeting!);
    expect(await greeting.getByTestId('flow-connector').count()).toBe(2);
    expect(await greeting.getByTestId('flow-node').first().textContent()).toContain('Add a greeting');
    await greeting.getByText('security spec', { exact: true }).click();
    expect(await greeting.getByTestId('flow-node-detail').textContent()).toContain('Role: security_spec');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'agentflow-1280.png') });
    const farewell = await goalFlow(page, goals.farewell!);
    await farewell.getByText('test_spec', { exact: true }).waitFor();

    // Once its task is approved the greeting is done, and listed under History.
    await sidecarJson('PATCH', `/api/tasks/${await taskOf(goals.greeting!, 'awaiting_review')}`, { status: 'approved' });
    await until(async () => String((await sidecarJson('GET', `/api/goals/${goals.greeting}`)).status) === 'done');
    await navigate(page, 'dashboard');
    await navigate(page, 'agentflow');
    await page.getByRole('button', { name: 'History' }).click();
    await page.getByTestId(`goal-flow-${goals.greeting}`).waitFor();

    await page.getByRole('button', { name: 'Active' }).click();
    await page.getByPlaceholder('New goal title...').fill('  x');
    await page.getByRole('button', { name: 'Create' }).click();
    const isCreate = (request: Request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/goals';
    await until(() => requests.some(isCreate));
    expect(requests.find(isCreate)?.postDataJSON()).toEqual({ title: '  x', description: '  x', pipelineProfileId: 'profile-default' });
    await until(async () => (await page.getByPlaceholder('New goal title...').inputValue()) === '');
    await until(async () => (await listOf('/api/goals?limit=50')).some((goal) => String(goal.title).trim() === 'x'));
  }, flowTimeoutMs);

  test('reads well on a narrow window', async () => {
    const { page } = await openPage(600);
    await navigate(page, 'agentflow');
    await page.getByTestId('agentflow-view').waitFor();
    const farewell = await goalFlow(page, goals.farewell!);
    await farewell.getByText('implement', { exact: true }).click();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'agentflow-600.png'), fullPage: true });
  });
});
