// A design document followed in the goals list's viewer while the demo agent, at a pace, is still writing it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_DEMO_AGENT_PACE_MS: '1000' }) });
let projectFolder = '';
let projectId = '';

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-stream-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Stream\n');
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', projectFolder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  projectId = String((await sidecarJson('POST', '/api/projects', { name: 'Stream', directory: projectFolder })).id);
});

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

test('a draft design document shows the agent writing, and its text grows', async () => {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  const goal = await sidecarJson('POST', '/api/goals', { title: 'Stream a spec', projectId });
  const card = page.getByTestId('goal-card').filter({ hasText: 'Stream a spec' });
  await card.getByTestId('goal-card-header').click();
  await card.getByText('No specs yet').waitFor();

  await sidecarJson('POST', `/api/goals/${String(goal.id)}/start`);
  const row = card.getByTestId('goal-spec-row').filter({ hasText: /^spec/ });
  await row.getByText('draft').click();
  const viewer = page.getByTestId('spec-viewer-modal');
  await viewer.getByText('Agent is writing').waitFor();
  await page.screenshot({ path: path.join(suite.screenshotDir, 'spec-live-stream.png') });
  const body = viewer.locator('h1').first();
  await body.waitFor();
  const written = async () => (await viewer.textContent())?.length ?? 0;
  const before = await written();
  await until(async () => (await written()) > before + 20);
});
