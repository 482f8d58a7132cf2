// The account, GitHub and project instructions sections in chromium, served by the stand-in, with
// the sign-in service and GitHub as stand-ins on loopback: signing in by an activation code, a
// provider key that never comes back, GitHub's device flow and a repository added as a project,
// and a project's context files written through the page.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { type GitHubStandIn, startGitHubStandIn } from './gitHubStandIn';
import { routeSignInService, type SignInService, startSignInService } from './signInService';
import { e2eSuite } from './suite';

const releaseSignInOrigin = 'https://auth.kestrune.dev';
const adaEmail = 'ada@example.com';

let service: SignInService;
let gitHub: GitHubStandIn;
let projectsHome: string;

// Registered before the suite, so the stand-ins are up before the sidecar and stop after it.
beforeAll(async () => {
  service = await startSignInService({ pageOrigin: 'http://127.0.0.1', users: { [adaEmail]: { name: 'Ada' } } });
  gitHub = await startGitHubStandIn(['widget', 'gadget']);
  projectsHome = mkdtempSync(path.join(tmpdir(), 'kestrune-instructions-'));
});

afterAll(async () => {
  await service?.stop();
  await gitHub?.stop();
  rmSync(projectsHome, { recursive: true, force: true });
});

const suite = e2eSuite({
  sidecarEnv: () => ({
    KESTRUNE_SIGN_IN_ORIGIN: service.origin,
    KESTRUNE_GITHUB_API_ORIGIN: gitHub.origin,
    KESTRUNE_GITHUB_WEB_ORIGIN: gitHub.origin,
  }),
});

const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);

async function openSettings(section: string): Promise<Page> {
  service.pageOrigin = suite.sidecar.origin;
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  await routeSignInService(context, service, releaseSignInOrigin);
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate((target) => {
    Object.assign(window, { __kestrune_settings_scroll_to: target });
    window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
  }, section);
  await page.getByTestId('settings-page').waitFor();
  return page;
}

const section = (page: Page, id: string) => page.locator(`[data-section="${id}"]`);
const shot = (page: Page, id: string, name: string) =>
  section(page, id).screenshot({ path: path.join(suite.screenshotDir, `integration-settings-${name}.png`) });

describe('the account section', () => {
  test('an activation code signs in, a saved key lists only as a mask, and Sign Out reloads the page', async () => {
    const page = await openSettings('account');
    const account = section(page, 'account');
    await account.getByRole('button', { name: 'Sign In' }).waitFor();
    await shot(page, 'account', 'account-signed-out');

    const code = service.issueActivationCode(adaEmail);
    await account.getByTestId('account-activation-code').fill(`  ${code}  `);
    // "Done" shows only until the status read that the finished sign-in sets off turns the section
    // to the signed-in view, so the button's labels are recorded as they change.
    await page.evaluate(() => {
      const labels: string[] = [];
      Object.assign(window, { __activation_labels: labels });
      const button = document.querySelector('[data-testid="account-activate-btn"]')!;
      new MutationObserver(() => labels.push(button.textContent ?? '')).observe(button, { childList: true, subtree: true, characterData: true });
    });
    await account.getByTestId('account-activate-btn').click();
    await account.getByTestId('account-email').filter({ hasText: adaEmail }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { __activation_labels: string[] }).__activation_labels.slice(0, 2))).toEqual(['...', 'Done']);
    expect(service.requestsTo('POST', '/api/auth/exchange').map((request) => request.body)).toEqual([{ code }]);
    await account.getByText('No API keys configured. Click Add Key to get started.').waitFor();

    const secret = 'sk-ant-e2e-Quartz-7781';
    await account.getByTestId('byok-add-key-btn').click();
    await account.getByTestId('byok-provider-select').selectOption('anthropic');
    await account.getByTestId('byok-key-input').fill(secret.slice(0, 7));
    expect(await account.getByTestId('byok-save-btn').isDisabled()).toBe(true);
    await account.getByTestId('byok-key-input').fill(secret);
    await account.getByTestId('byok-save-btn').click();
    const row = account.getByTestId('byok-key-anthropic');
    await row.waitFor();
    expect(await row.innerText()).toMatch(/Anthropic\s+\*\*\*\*\s+Added /);
    expect(await page.content()).not.toContain(secret);
    expect(JSON.stringify(await sidecarJson('GET', '/api/pro/byok-keys'))).not.toContain(secret);
    await shot(page, 'account', 'account-signed-in');

    await page.evaluate(() => Object.assign(window, { __before_sign_out: true }));
    await account.getByTestId('account-sign-out').click();
    // A reload forgets the mark; a page that merely stays keeps it.
    await until(async () => (await page.evaluate(() => !('__before_sign_out' in window)).catch(() => false)) === true);
    expect((await sidecarJson('GET', '/api/pro/status')).authenticated).toBe(false);
  });
});

describe('the GitHub section', () => {
  test('the device code connects the account, a repository becomes a project, and Disconnect forgets it', async () => {
    const page = await openSettings('github');
    const github = section(page, 'github');
    await github.getByTestId('github-not-connected').waitFor();
    await github.getByRole('button', { name: 'Connect GitHub for Repo Access' }).click();
    const dialog = page.getByTestId('github-device-dialog');
    await dialog.waitFor();
    expect(await page.getByTestId('github-user-code').innerText()).toBe(gitHub.userCode);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'integration-settings-github-device.png') });

    gitHub.approve();
    await github.getByTestId('github-login').filter({ hasText: 'ada' }).waitFor({ timeout: 20_000 });
    expect(await dialog.count()).toBe(0);
    await github.getByText('Ada Lovelace').waitFor();
    await shot(page, 'github', 'github-connected');

    await github.getByRole('button', { name: 'Browse Repos' }).click();
    await page.getByText('2 repositories').waitFor();
    await page.getByPlaceholder('Search repositories...').fill('WIDG');
    await until(async () => (await page.getByRole('button', { name: 'Add as Project' }).count()) === 1);
    expect(await page.getByText('gadget', { exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'Add as Project' }).click();
    await page.getByText('ADDED').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'integration-settings-github-repos.png') });
    const projects = (await sidecarJson('GET', '/api/projects')).data as Array<Record<string, unknown>>;
    const widget = projects.find((project) => project.name === 'widget');
    expect(String(widget?.directory)).toMatch(/\/repositories\/widget$/);
    await page.getByRole('button', { name: 'Close' }).click();

    await github.getByRole('button', { name: 'Disconnect' }).click();
    await github.getByTestId('github-not-connected').waitFor();
    expect((await sidecarJson('GET', '/api/github/auth')).connected).toBe(false);
  });
});

describe('the project instructions section', () => {
  test('creates the context files, adds and saves one, and saves the passthrough mode', async () => {
    const folder = path.join(projectsHome, 'shop');
    mkdirSync(folder);
    const project = await sidecarJson('POST', '/api/projects', { name: 'shop', directory: folder });
    const page = await openSettings('instructions');
    const instructions = section(page, 'instructions');
    const projectSelect = instructions.getByTestId('instr-project-select');
    if ((await projectSelect.count()) > 0) await projectSelect.selectOption(String(project.id));
    await instructions.getByText('No instruction files found in this project.').waitFor();
    await instructions.getByRole('button', { name: 'Create Instruction Files' }).click();
    for (const name of ['CLAUDE-md', 'GEMINI-md', 'AGENTS-md']) await instructions.getByTestId(`instr-file-card-${name}`).waitFor();

    await instructions.getByTestId('instr-add-file').click();
    await instructions.getByTestId('instr-new-file-name').fill('../NOTES.md');
    await instructions.getByRole('button', { name: 'Create' }).click();
    await instructions.getByText('Use a bare file name, without folders.').waitFor();
    await instructions.getByTestId('instr-new-file-name').fill('NOTES.md');
    await instructions.getByTestId('instr-new-file-name').press('Enter');
    const editor = instructions.getByTestId('instr-file-editor-NOTES-md');
    await editor.locator('.monaco-editor .view-lines').waitFor();
    await editor.locator('.monaco-editor .view-lines').click();
    // Keys typed before the editor has taken the focus would go nowhere.
    await editor.locator('.monaco-editor.focused').waitFor();
    await page.keyboard.type('Keep it tidy.');
    // Saved only once the editor holds the whole text: a busy page draws typed keys late.
    // The editor draws blanks as no-break spaces.
    const shown = async () => (await editor.locator('.monaco-editor .view-lines').innerText()).replace(/\u00a0/g, ' ');
    await until(async () => (await shown()).includes('Keep it tidy.'));
    await instructions.getByRole('button', { name: 'Save', exact: true }).first().click();
    await instructions.getByText('Saved').waitFor();
    expect(await instructions.getByTestId('instr-file-size-NOTES-md').innerText()).toBe('13 B');
    expect(readFileSync(path.join(folder, 'NOTES.md'), 'utf8')).toBe('Keep it tidy.');
    await shot(page, 'instructions', 'instructions');

    await instructions.getByTestId('sync-mode-passthrough').click();
    await instructions.getByText('Unified instructions (not applied in passthrough mode)').waitFor();
    await instructions.getByTestId('instr-unified-save').click();
    await until(async () => (await sidecarJson('GET', `/api/projects/${String(project.id)}/instructions`)).syncMode === 'passthrough');
    await shot(page, 'instructions', 'instructions-passthrough');
  });
});
