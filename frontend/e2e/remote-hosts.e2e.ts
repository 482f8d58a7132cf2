// Remote hosts and workspace isolation in chromium against the stand-in and a real sshd on
// loopback (a throw-away host key, an authorised throw-away client key, its configuration in a
// temporary folder): the host key confirmed or cancelled, probe, connection, the repositories on
// the host turned into a project; a goal of a remote project run on the host and reviewed; the
// sandbox engine's options; and "Manage Workspaces".
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { goalToReview, openSidecarPage, requestSidecarJson, until } from './appPages';
import { binDir } from './harness';
import { type LoopbackSshd, startLoopbackSshd } from './sshd';
import { e2eSuite } from './suite';

let sshd: LoopbackSshd;
let sshDir = '';
let sshPort = 0;
// The "remote" side's PATH: the demo agent is found there.
let remoteBin = '';

beforeAll(async () => {
  remoteBin = mkdtempSync(path.join(tmpdir(), 'kestrune-e2e-remote-bin-'));
  symlinkSync(path.join(binDir(), 'kestrune-demo-agent'), path.join(remoteBin, 'kestrune-demo-agent'));
  sshd = await startLoopbackSshd({ path: `${remoteBin}:/usr/local/bin:/usr/bin:/bin` });
  sshDir = sshd.folder;
  sshPort = sshd.port;
  const repository = path.join(sshd.home, 'shop');
  mkdirSync(repository);
  execFileSync('git', ['-C', repository, 'init', '-q', '-b', 'main']);
  execFileSync('git', ['-C', repository, 'remote', 'add', 'origin', 'git@example.test:team/shop.git']);
});

afterAll(async () => {
  await sshd.stop();
  rmSync(remoteBin, { recursive: true, force: true });
});

const suite = e2eSuite();

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

async function openSettingsAt(section: string, userAgent?: string): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 }, ...(userAgent ? { userAgent } : {}) } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.evaluate((id) => {
    Object.assign(window, { __kestrune_settings_scroll_to: id });
    window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'settings' }));
  }, section);
  await page.getByTestId('settings-page').waitFor();
  return page;
}

async function fillHostForm(page: Page) {
  await page.getByTestId('add-host-button').click();
  await page.getByTestId('host-label-input').fill('Loopback box');
  await page.getByTestId('host-address-input').fill('127.0.0.1');
  await page.getByTestId('host-port-input').fill(String(sshPort));
  await page.getByTestId('host-user-input').fill(userInfo().username);
  await page.getByTestId('host-identity-input').fill(path.join(sshDir, 'client_key'));
  await page.getByTestId('host-submit-button').click();
}

const shot = (page: Page, name: string) =>
  page.locator('[data-section="remote-hosts"]').screenshot({ path: path.join(suite.screenshotDir, `remote-hosts-${name}.png`) });

describe('Remote Hosts', () => {
  test('the key is confirmed before anything connects; a trusted host is probed, connected and its repository added', async () => {
    const page = await openSettingsAt('remote-hosts');
    const section = page.locator('[data-section="remote-hosts"]');
    const fingerprint = execFileSync('ssh-keygen', ['-l', '-f', path.join(sshDir, 'host_key.pub')]).toString().split(' ')[1];

    await fillHostForm(page);
    await section.getByText('Confirm Host Key Fingerprint').waitFor();
    expect(await page.getByTestId('host-key-fingerprint').textContent()).toBe(fingerprint);
    await shot(page, 'fingerprint');
    await section.getByRole('button', { name: 'Cancel' }).click();
    await section.getByText('No remote hosts configured.', { exact: false }).waitFor();
    // The list drops the host at once and tells the stand-in beside it.
    await expect.poll(() => sidecarJson('GET', '/api/remote-hosts')).toEqual({ data: [] });

    await fillHostForm(page);
    await section.getByRole('button', { name: 'Trust Host' }).click();
    await section.getByRole('button', { name: 'Probe' }).click();
    await section.getByText(/^Linux /).waitFor();
    await section.getByRole('button', { name: 'Connect' }).click();
    await section.getByText('ONLINE').waitFor();
    await shot(page, 'online');
    await section.getByRole('button', { name: 'Browse Projects' }).click();
    const dialog = page.getByTestId('remote-projects-modal');
    await dialog.getByText('1 repository found').waitFor();
    await dialog.getByText('git@example.test:team/shop.git').waitFor();
    await dialog.getByRole('button', { name: 'Add Project' }).click();
    await dialog.getByRole('button', { name: 'Added' }).waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'remote-hosts-projects.png') });
    const projects = (await sidecarJson('GET', '/api/projects')).data as Array<Record<string, unknown>>;
    expect(projects.some((project) => project.name === 'shop' && project.directory === path.join(sshDir, 'home', 'shop'))).toBe(true);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await section.getByRole('button', { name: 'Disconnect' }).click();
    await section.getByText('OFFLINE').waitFor();
  });

  test('a dismissed delete confirmation sends nothing', async () => {
    const page = await openSettingsAt('remote-hosts');
    const section = page.locator('[data-section="remote-hosts"]');
    await section.getByRole('button', { name: 'Delete' }).first().waitFor();
    const deletes: string[] = [];
    page.on('request', (request) => {
      if (request.method() === 'DELETE') deletes.push(request.url());
    });
    page.once('dialog', (dialog) => void dialog.dismiss());
    await section.getByRole('button', { name: 'Delete' }).first().click();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(deletes).toEqual([]);
    expect(((await sidecarJson('GET', '/api/remote-hosts')).data as unknown[]).length).toBe(1);
  });
});

describe('A remote project', () => {
  test('runs its goal on the host; the task is reviewed, edited and committed there as a local one', async () => {
    const repository = path.join(sshd.home, 'greeter');
    mkdirSync(repository);
    writeFileSync(path.join(repository, 'README.md'), '# Greeter\n');
    const git = (...args: string[]) =>
      execFileSync('git', ['-C', repository, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args], { encoding: 'utf8' });
    git('init', '-q', '-b', 'main');
    git('add', '-A');
    git('commit', '-qm', 'first');
    const added = await sidecarJson('POST', '/api/remote-hosts', {
      label: 'Build box',
      host: '127.0.0.1',
      port: sshPort,
      user: userInfo().username,
      identityFile: path.join(sshDir, 'client_key'),
    });
    await sidecarJson('POST', `/api/remote-hosts/${String(added.id)}/trust`, { confirmedFingerprint: added.fingerprint });
    const probed = await sidecarJson('POST', `/api/remote-hosts/${String(added.id)}/probe`);
    expect(probed.available_adapters_json).toBe('["demo"]');
    const project = await sidecarJson('POST', '/api/projects', { name: 'greeter', remoteHostId: added.id, remoteDirectory: repository });
    const taskId = await goalToReview(suite.sidecar, String(project.id), 'Greet from the host');

    const context = await suite.newContext({ context: { viewport: { width: 1360, height: 860 } } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const page = await openSidecarPage(context, suite.sidecar);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.getByTestId('status-rail').getByText(/^1 review/).click();
    const workspace = page.getByTestId('review-workspace');
    await workspace.waitFor();
    await workspace.getByRole('tab', { name: 'Diff' }).click();
    const row = page.getByTestId('diff-file-row').first();
    expect(await row.getAttribute('data-path')).toBe('kestrune-demo-change.md');
    await until(async () => (await row.getAttribute('data-status')) === 'viewed');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'remote-project-review-diff.png') });

    // The edit is written and committed in the run's worktree on the host.
    await page.getByTestId('diff-edit').click();
    await page.getByTestId('diff-editor').fill('# Reviewed\n\nEdited on the host.\n');
    // The save finds the file in the run's diff, writes it and commits it, then the page reads the
    // file's diff again: a score of git calls over ssh, each slow on a loaded machine.
    const saved = page.waitForResponse(
      (response) => response.request().method() === 'PUT' && response.url().includes('/files/'),
      { timeout: 60_000 },
    );
    await page.getByTestId('diff-save').click();
    expect((await saved).status()).toBe(200);
    await page.getByTestId('diff-body').getByText('Edited on the host.').waitFor({ timeout: 30_000 });
    const runs = (await sidecarJson('GET', `/api/agents?taskId=${taskId}`)).data as Array<Record<string, unknown>>;
    const worktree = path.join(sshd.home, '.kestrune', 'worktrees', String(runs[0]?.id));
    expect(execFileSync('git', ['-C', worktree, 'log', '-1', '--format=%s'], { encoding: 'utf8' }).trim()).toBe(
      'Review edit of kestrune-demo-change.md',
    );
    // A whole goal, from its design documents to its review, over ssh: slow on a loaded machine.
  }, 180_000);
});

describe('Workspace Isolation', () => {
  test('docker shows the resource block; a Windows browser gets the WSL options', async () => {
    const page = await openSettingsAt('workspace-isolation');
    const section = page.locator('[data-section="workspace-isolation"]');
    await page.getByTestId('workspace-isolation-engine').selectOption('docker');
    await page.getByTestId('sandbox-resources').waitFor();
    await page.getByTestId('sandbox-sandboxMemoryMB').fill('300');
    await expect.poll(async () => (await sidecarJson('GET', '/api/config')).sandboxMemoryMB).toBe(300);
    await section.screenshot({ path: path.join(suite.screenshotDir, 'workspace-isolation-docker.png') });
    expect(await page.getByTestId('sandbox-docker-via-wsl').count()).toBe(0);
    await page.getByTestId('workspace-isolation-engine').selectOption('worktree');

    const windows = await openSettingsAt(
      'workspace-isolation',
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
    );
    const windowsSection = windows.locator('[data-section="workspace-isolation"]');
    await windows.getByTestId('workspace-isolation-engine').selectOption('wsl');
    await windows.getByTestId('sandbox-wsl-distro').waitFor();
    await windowsSection.getByText('No WSL distros detected.', { exact: false }).waitFor();
    await windows.getByTestId('workspace-isolation-engine').selectOption('docker');
    await windows.getByTestId('sandbox-docker-via-wsl').check();
    await windows.getByTestId('sandbox-wsl-distro').waitFor();
    await windows.getByTestId('workspace-isolation-engine').selectOption('worktree');
  });

  test('Discard moves a workspace out of the active rows, and "Manage Workspaces" opens the section', async () => {
    const project = await sidecarJson('POST', '/api/projects', { name: 'local', directory: sshDir });
    await sidecarJson('POST', '/api/goals', { title: 'Isolated goal', projectId: project.id, sandbox: true });
    const page = await openSettingsAt('workspace-isolation');
    const section = page.locator('[data-section="workspace-isolation"]');
    await section.getByText('Isolated goal').waitFor();
    await section.getByRole('button', { name: 'Discard' }).click();
    await section.getByText('1 discarded, 0 applied').waitFor();
    expect(await section.getByText('Isolated goal').count()).toBe(0);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'dashboard' })));
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.getByTestId('sidebar-search').click();
    await page.getByTestId('command-palette').waitFor();
    await page.keyboard.type('Manage Workspaces');
    await page.keyboard.press('Enter');
    await page.getByTestId('settings-page').waitFor();
    await page
      .getByRole('navigation', { name: 'Settings sections' })
      .getByRole('button', { name: 'Workspace Isolation', exact: true })
      .and(page.locator('[aria-current="true"]'))
      .waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'workspace-isolation-manage.png') });
  });
});
