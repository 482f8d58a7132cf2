// The security view in chromium against the stand-in, for a project whose demo run added a fake
// GitHub token: the failing gate, the secret listed only in its redacted form, a dismissal and its
// revocation, a summary that never answers, the project's rules through the editor, and a trust reset.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { goalToReview, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let projectFolder = '';
let projectId = '';
// Fake, but in the form the scan recognises.
const token = `ghp_${'Z'.repeat(32)}Q7x9`;

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const git = (folder: string, ...args: string[]) =>
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args], { encoding: 'utf8' });

beforeAll(async () => {
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-security-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Deploy\n');
  git(projectFolder, 'init', '-q', '-b', 'main');
  git(projectFolder, 'add', '-A');
  git(projectFolder, 'commit', '-qm', 'first');
  const project = await sidecarJson('POST', '/api/projects', { name: 'Deploy', directory: projectFolder });
  projectId = String(project.id);
  await goalToReview(suite.sidecar, projectId, `Use the deploy token ${token}`);
}, 60_000);

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

async function openSecurity(prepare?: (page: Page) => Promise<void>): Promise<{ page: Page; requests: Request[] }> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  if (prepare) await prepare(page);
  const requests: Request[] = [];
  page.on('request', (request) => requests.push(request));
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'security' })));
  await page.getByTestId('security-view').waitFor();
  return { page, requests };
}

describe('security view', () => {
  test('shows the failing gate and the token only redacted; a dismissal fades it and Revoke brings it back', async () => {
    const { page } = await openSecurity();
    await page.getByText('Security Gate: Fail').waitFor();
    await page.getByText('1 total findings, 1 require attention').waitFor();
    await page.getByTestId('security-tab-secrets').getByText('Secrets (1)').waitFor();
    await page.getByTestId('security-tab-secrets').click();
    const row = page.getByTestId('security-finding-row');
    await row.getByText('A GitHub token was added in kestrune-demo-change.md.').click();
    expect(await row.getByTestId('finding-match').textContent()).toBe('ghp_****Q7x9');
    // The token is in the task's title (the demo agent writes the goal's title); the finding
    // itself never carries it whole.
    const findings = (await sidecarJson('GET', `/api/security/findings?projectId=${projectId}`)).findings as Array<
      Record<string, unknown>
    >;
    expect(findings).toHaveLength(1);
    expect(JSON.stringify({ ...findings[0], taskTitle: '' })).not.toContain(token.slice(4, 20));
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-security-secrets.png'), fullPage: true });

    await row.getByRole('button', { name: 'Dismiss' }).click();
    await row.getByRole('button', { name: 'Revoke' }).waitFor();
    expect(await row.evaluate((element) => getComputedStyle(element).opacity)).toBe('0.5');
    await page.getByText('Security Gate: Pass').waitFor();
    await row.getByRole('button', { name: 'Revoke' }).click();
    await row.getByRole('button', { name: 'Dismiss' }).waitFor();
    await page.getByText('Security Gate: Fail').waitFor();

    await page.getByTestId('security-tab-history').click();
    await page.getByTestId('scan-history-row').first().getByText('BLOCKED').waitFor();
    await page.getByTestId('security-tab-runtime').click();
    await page.getByText('Anomaly Timeline').waitFor();
    await page.getByText('Events Monitored').waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-security-runtime.png'), fullPage: true });
    await page.context().close();
  });

  test('a summary that never answers reads "Unknown" after eight seconds, never a pass', async () => {
    const { page } = await openSecurity(async (opened) => {
      // Held until the page's own timer gives up on it.
      await opened.route('**/api/security/summary?*', () => {});
    });
    await page.getByText('Security Gate: Loading').waitFor();
    await page.getByText('Security Gate: Unknown').waitFor({ timeout: 20_000 });
    await page.getByText('Could not load security status.').waitFor();
    expect(await page.getByText('No security findings detected.').count()).toBe(0);
    await page.getByTestId('security-tab-findings').getByText('Findings (1)').waitFor();
    await page.context().close();
  }, 40_000);

  test('rules added in the editor are stored in the project and read again', async () => {
    const { page, requests } = await openSecurity();
    await page.getByTestId('security-tab-trust').click();
    await page.getByText('Trust Scores').waitFor();
    await page.getByTestId('trust-subtab-rules').click();
    await page.getByText('No custom rules configured. Click').waitFor();
    await page.getByTestId('rules-manage-btn').click();
    const editor = page.getByTestId('project-rules-editor-modal');
    await editor.getByText('No custom rules. Add one below.').waitFor();
    await editor.getByTestId('rule-name-input').fill('Block prod config writes');
    await editor.getByLabel('Action').selectOption('block_merge');
    await editor.getByTestId('rule-save-btn').click();
    await editor.getByTestId('rules-editor-row').waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-security-rules-editor.png') });
    const reads = () => requests.filter((request) => request.url().endsWith(`/api/projects/${projectId}/rules`) && request.method() === 'GET').length;
    const before = reads();
    await editor.getByTestId('rules-persist-btn').click();
    await editor.waitFor({ state: 'detached' });
    await until(() => reads() > before);
    const row = page.getByTestId('project-rule-row');
    await row.getByText('Block prod config writes').waitFor();
    await row.getByText('medium -- block_merge').waitFor();
    const file = path.join(projectFolder, '.kestrune', 'consequences.json');
    expect(existsSync(file)).toBe(true);
    expect(JSON.parse(readFileSync(file, 'utf8')).rules[0].name).toBe('Block prod config writes');
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-security-rules.png'), fullPage: true });
    await page.context().close();
  });

  test('Reset sends 0.5 for the record’s agent and project, then reads the trust again', async () => {
    const trust = (await sidecarJson('GET', `/api/consequences/trust?project_id=${projectId}`)).trust as Array<Record<string, unknown>>;
    expect(trust.length).toBeGreaterThan(0);
    const adapter = String(trust[0]?.adapterId);
    const { page, requests } = await openSecurity();
    await page.getByTestId('security-tab-trust').click();
    await page.getByTestId(`trust-bar-${adapter.toLowerCase()}`).waitFor();
    const trustReads = () => requests.filter((request) => request.url().includes('/api/consequences/trust?')).length;
    const before = trustReads();
    const posted = page.waitForRequest((request) => request.url().endsWith('/api/consequences/trust/reset'));
    await page.getByRole('button', { name: 'Reset' }).first().click();
    expect((await posted).postDataJSON()).toEqual({ adapter_id: adapter, project_id: projectId, score: 0.5 });
    await until(() => trustReads() > before);
    await page.getByText('50%').first().waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'kestrune-security-trust.png'), fullPage: true });
    const logs = (await sidecarJson('GET', `/api/consequences/log?project_id=${projectId}`)).logs as Array<Record<string, unknown>>;
    expect(logs.map((entry) => entry.detail)).toContain('Trust reset by the user');
    await page.context().close();
  });
});
