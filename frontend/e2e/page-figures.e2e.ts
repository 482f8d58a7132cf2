// Figures and empty states in chromium against a fresh stand-in, each read against the sidecar's
// own record: a project without a design document and a signed-out user's organisations answer
// without a failed request, and the settings show the server's uptime in whole seconds.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, Response } from 'playwright-core';
import { afterAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const folders: string[] = [];

afterAll(() => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

async function addProject(name: string): Promise<string> {
  const folder = mkdtempSync(path.join(tmpdir(), `kestrune-${name}-`));
  folders.push(folder);
  writeFileSync(path.join(folder, 'main.py'), 'print("hello")\n');
  const git = (...args: string[]) => execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  const project = await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name, directory: folder });
  return String(project.id);
}

/** The dashboard with every answer the page received, in order. */
async function dashboard(): Promise<{ page: Page; answers: Response[] }> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const answers: Response[] = [];
  context.on('response', (response) => answers.push(response));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('dashboard-content').waitFor();
  await page.waitForLoadState('networkidle');
  return { page, answers };
}

const failed = (answers: Response[]) =>
  answers.filter((answer) => answer.status() >= 400).map((answer) => `${answer.status()} ${new URL(answer.url()).pathname}`);

describe('figures against the sidecar record', () => {
  test('a project without a design document is read as none, without a failed request', async () => {
    const projectId = await addProject('figures');
    const { page, answers } = await dashboard();
    await page.getByText('No spec found for this project').waitFor();
    const specPath = `/api/projects/${projectId}/spec`;
    expect(answers.some((answer) => new URL(answer.url()).pathname === specPath)).toBe(true);
    expect(failed(answers)).toEqual([]);
  });

  test('signed out, the settings say teams need a sign-in and show the uptime in whole seconds', async () => {
    const { page, answers } = await dashboard();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' })));
    await page.getByTestId('settings-page').waitFor();
    const team = page.locator('[data-section="team-organization"]');
    await team.getByText('Sign in to use your team organization.').waitFor();
    expect(await team.getByText('Failed to load organization').count()).toBe(0);

    const server = page.locator('[data-section="server"]');
    const uptime = server.getByText(/^Uptime: /);
    await uptime.waitFor();
    const shown = (await uptime.textContent()) ?? '';
    expect(shown).toMatch(/^Uptime: \d+s$/);
    const health = await requestSidecarJson(suite.sidecar, 'GET', '/api/health');
    expect(Number.isInteger(health.uptime)).toBe(true);
    expect(Number(shown.slice('Uptime: '.length, -1))).toBeLessThanOrEqual(Number(health.uptime));
    await page.waitForLoadState('networkidle');
    expect(failed(answers)).toEqual([]);
  });
});
