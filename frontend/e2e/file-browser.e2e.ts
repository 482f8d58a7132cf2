// The dashboard's file browser in chromium against the stand-in, whose HOME is a temporary
// folder: opening a folder as a project (the in-app picker, the host's native dialog), changing a
// project's files, the browse panel's refusal, GitHub through a loopback stand-in of its API (with
// a repository served in git's plain HTTP form), and adding a remote host.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, requestSidecarJson, until } from './appPages';
import { type LoopbackSshd, startLoopbackSshd } from './sshd';
import { e2eSuite } from './suite';

const gitHubToken = 'gh-e2e-token';
let home = '';
let servedRepositories = '';
let gitHub: http.Server;
let gitHubOrigin = '';

function git(folder: string, ...args: string[]) {
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
}

function answerGitHub(request: http.IncomingMessage, response: http.ServerResponse) {
  const pathname = new URL(request.url ?? '/', gitHubOrigin).pathname;
  if (pathname.startsWith('/widget.git/') && !pathname.includes('..')) {
    const file = path.join(servedRepositories, pathname);
    if (!existsSync(file)) return response.writeHead(404).end();
    return response.writeHead(200, { 'content-type': 'application/octet-stream' }).end(readFileSync(file));
  }
  const json = (status: number, body: unknown) =>
    response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
  if (request.headers.authorization !== `Bearer ${gitHubToken}`) return json(401, { message: 'Bad credentials' });
  if (pathname === '/user') return json(200, { login: 'ada', name: 'Ada', avatar_url: null, id: 1 });
  if (pathname === '/user/repos') {
    return json(200, [
      {
        full_name: 'ada/widget',
        name: 'widget',
        description: 'A small widget',
        language: 'TypeScript',
        default_branch: 'main',
        html_url: `${gitHubOrigin}/ada/widget`,
        clone_url: `${gitHubOrigin}/widget.git`,
        private: true,
      },
    ]);
  }
  return json(404, {});
}

// Registered before the suite, so HOME and the GitHub stand-in exist before the sidecar starts.
beforeAll(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'kestrune-home-'));
  for (const folder of ['alpha/inner', 'beta', '.secret']) mkdirSync(path.join(home, folder), { recursive: true });
  writeFileSync(path.join(home, 'notes.txt'), 'notes\n');

  servedRepositories = mkdtempSync(path.join(tmpdir(), 'kestrune-github-'));
  const source = path.join(servedRepositories, 'source');
  mkdirSync(source);
  writeFileSync(path.join(source, 'README.md'), '# Widget\n');
  git(source, 'init', '-q', '-b', 'main');
  git(source, 'add', '-A');
  git(source, 'commit', '-qm', 'first');
  execFileSync('git', ['clone', '-q', '--bare', source, path.join(servedRepositories, 'widget.git')]);
  git(path.join(servedRepositories, 'widget.git'), 'update-server-info');

  gitHub = http.createServer(answerGitHub);
  await new Promise<void>((resolve) => gitHub.listen(0, '127.0.0.1', resolve));
  const address = gitHub.address();
  gitHubOrigin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});

afterAll(async () => {
  await new Promise((resolve) => gitHub?.close(resolve));
  rmSync(home, { recursive: true, force: true });
  rmSync(servedRepositories, { recursive: true, force: true });
});

const suite = e2eSuite({ sidecarEnv: () => ({ HOME: home, KESTRUNE_GITHUB_API_ORIGIN: gitHubOrigin, KESTRUNE_GITHUB_WEB_ORIGIN: gitHubOrigin }) });

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const projects = async () => (await sidecarJson('GET', '/api/projects')).data as Array<Record<string, unknown>>;

async function dashboard(page: Page): Promise<Page> {
  const files = page.getByTestId('file-browser');
  await files.waitFor();
  await page.waitForLoadState('networkidle');
  // Without a project the browser starts folded; its header unfolds it.
  if ((await files.boundingBox())!.width < 100) await files.locator('> div').first().click();
  return page;
}

async function newContext(): Promise<BrowserContext> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  return context;
}

const browserPage = async () => dashboard(await openSidecarPage(await newContext(), suite.sidecar));
const shot = (page: Page, name: string) =>
  page.screenshot({ path: path.join(suite.screenshotDir, `file-browser-${name}.png`) });
const frameTitle = (page: Page) => page.getByTestId('frame-header').locator('span').first();

describe('opening a folder as a project', () => {
  test('in the browser the picker starts at HOME, follows the typed path and adds the chosen folder', async () => {
    const page = await browserPage();
    await page.getByTestId('open-local-folder-btn').click();
    const picker = page.getByTestId('directory-picker-modal');
    await picker.waitFor();
    const pathField = page.getByTestId('dir-picker-path');
    await until(async () => (await pathField.inputValue()) === home);
    await page.getByTestId('dir-entry-alpha').waitFor();
    expect(await page.getByTestId('dir-entry-.secret').count()).toBe(0);
    await shot(page, 'picker');

    // Every listing but the one of the last text answers late: none of them may show.
    const finalPath = `${home}/alpha`;
    const late = new Set<string>();
    const landed = new Set<string>();
    await page.route('**/api/files/open?**', async (route) => {
      const asked = new URL(route.request().url()).searchParams.get('path') ?? '';
      if (asked !== finalPath) {
        late.add(asked);
        await new Promise((resolve) => setTimeout(resolve, 400));
      }
      await route.continue();
    });
    page.on('requestfinished', (request) => {
      const asked = new URL(request.url()).searchParams.get('path');
      if (asked !== null && late.has(asked)) landed.add(asked);
    });
    await pathField.click();
    await pathField.press('End');
    await page.keyboard.type('/alpha');
    await page.getByTestId('dir-entry-inner').waitFor();
    await until(() => late.size > 0 && landed.size === late.size);
    // One more turn of the page's event loop, so the late answers have been read.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(await page.getByTestId('dir-entry-inner').count()).toBe(1);
    expect(await page.getByTestId('dir-picker-error').count()).toBe(0);
    await page.unroute('**/api/files/open?**');

    await pathField.fill(`${home}/notes.txt`);
    await expect.poll(() => page.getByTestId('dir-picker-error').textContent()).toBe('Selected path is not a directory');
    expect(await page.getByTestId('dir-picker-select').isDisabled()).toBe(true);

    await pathField.fill(`${home}/beta`);
    await page.getByText('Empty directory').waitFor();
    await page.getByTestId('dir-picker-select').click();
    await picker.waitFor({ state: 'detached' });
    await until(async () => (await projects()).some((project) => project.directory === `${home}/beta`));
    await expect.poll(() => frameTitle(page).textContent()).toBe('beta');
  });

  test('in the host the native dialog gives the folder; a cancel is a cancel; the same folder opens its project', async () => {
    let answer: () => string | null = () => `${home}/alpha`;
    const context = await newContext();
    const host = await fakeHost(context, suite.sidecar, { answers: { 'dialog:open': () => answer() } });
    const page = await dashboard(await host.open());
    await page.getByTestId('open-local-folder-btn').click();
    await until(async () => (await projects()).some((project) => project.directory === `${home}/alpha`));
    await expect.poll(() => frameTitle(page).textContent()).toBe('alpha');
    expect(await page.getByTestId('directory-picker-modal').count()).toBe(0);
    expect(host.calls.find((call) => call.command === 'dialog:open')?.args).toEqual({
      title: 'Open folder',
      multiple: false,
      directory: true,
    });
    const alphaProjects = async () => (await projects()).filter((project) => String(project.directory).startsWith(`${home}/alpha`));
    const alphaId = (await alphaProjects())[0]?.id;

    // Picking the folder again, spelt with a trailing slash, opens the same project once more.
    answer = () => `${home}/beta`;
    await page.getByTestId('open-local-folder-btn').click();
    await expect.poll(() => frameTitle(page).textContent()).toBe('beta');
    answer = () => `${home}/alpha/`;
    await page.getByTestId('open-local-folder-btn').click();
    await expect.poll(() => frameTitle(page).textContent()).toBe('alpha');
    expect((await alphaProjects()).map((project) => project.id)).toEqual([alphaId]);

    answer = () => null;
    const asked = host.calls.length;
    await page.getByTestId('open-local-folder-btn').click();
    await until(() => host.calls.slice(asked).some((call) => call.command === 'dialog:open'));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(await page.getByTestId('directory-picker-modal').count()).toBe(0);

    // A shell that has no dialog to show refuses the call: then the page offers its own picker.
    answer = () => {
      throw new Error('this window shell has no file dialogs');
    };
    await page.getByTestId('open-local-folder-btn').click();
    await page.getByTestId('directory-picker-modal').waitFor();
  });
});

describe('the project tree', () => {
  test('creates, renames and deletes files, one by one and several at once; browsing /etc is refused', async () => {
    const folder = path.join(home, 'shop');
    mkdirSync(path.join(folder, 'src'), { recursive: true });
    writeFileSync(path.join(folder, 'src', 'a.ts'), 'export const a = 1;\n');
    writeFileSync(path.join(folder, 'README.md'), '# Shop\n');
    await sidecarJson('POST', '/api/projects', { name: 'shop', directory: folder });
    const page = await browserPage();
    const row = (name: string) => page.getByRole('treeitem').filter({ has: page.getByText(name, { exact: true }) });
    await row('a.ts').waitFor();

    // A refused create shows the sidecar's reason and keeps the typed path.
    await page.getByRole('button', { name: 'New file' }).click();
    const newFile = page.getByLabel('New file path');
    await newFile.fill('../escape.ts');
    await newFile.press('Enter');
    await page.getByRole('alert').waitFor();
    expect(await newFile.inputValue()).toBe('../escape.ts');

    await newFile.fill('src/new.ts');
    await newFile.press('Enter');
    await row('new.ts').waitFor();
    expect(existsSync(path.join(folder, 'src', 'new.ts'))).toBe(true);
    expect(await page.getByRole('alert').count()).toBe(0);

    await row('new.ts').dblclick();
    const rename = page.getByLabel('New name');
    await rename.fill('renamed.ts');
    await rename.press('Enter');
    await row('renamed.ts').waitFor();
    expect(existsSync(path.join(folder, 'src', 'renamed.ts'))).toBe(true);

    await row('renamed.ts').click({ button: 'right' });
    await shot(page, 'row-menu');
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    await row('renamed.ts').waitFor({ state: 'detached' });
    expect(existsSync(path.join(folder, 'src', 'renamed.ts'))).toBe(false);

    await row('a.ts').click({ modifiers: ['Control'] });
    await row('README.md').click({ modifiers: ['Control'] });
    await shot(page, 'multi-selection');
    await page.getByRole('button', { name: 'Delete 2 files' }).click();
    await row('README.md').waitFor({ state: 'detached' });
    expect(existsSync(path.join(folder, 'src', 'a.ts'))).toBe(false);
    expect(existsSync(path.join(folder, 'README.md'))).toBe(false);

    await page.getByTestId('file-browser-open-modal-btn').click();
    const browsePath = page.getByTestId('file-browser-path-input');
    expect(await browsePath.inputValue()).toBe(folder);
    await page.getByRole('button', { name: 'src' }).waitFor();
    await browsePath.fill('/etc');
    await browsePath.press('Enter');
    // The editor opened above keeps live regions of its own for screen readers, also marked as alerts.
    await expect
      .poll(() => page.locator('[role="alert"]:not(.monaco-alert)').textContent())
      .toBe('That path is outside the allowed roots (home, /tmp, /var/log, /opt).');
    expect(await page.getByRole('button', { name: 'src' }).count()).toBe(1);
    expect(await browsePath.inputValue()).toBe('/etc');
    await shot(page, 'browse-refused');

    // A click on the header folds the pane to a strip and back.
    const pane = page.getByTestId('file-browser');
    await page.getByText('Files', { exact: true }).click();
    await until(async () => (await pane.boundingBox())?.width === 40);
    expect(await page.getByTestId('open-local-folder-btn').count()).toBe(0);
    await shot(page, 'folded');
    await pane.locator('> div').first().click();
    await until(async () => (await pane.boundingBox())?.width === 260);
  });
});

describe('GitHub repositories', () => {
  test('without a token the settings open at GitHub; with one a repository becomes the active project', async () => {
    const page = await browserPage();
    const openFromGitHub = page.getByRole('button', { name: 'Open from GitHub' });
    await openFromGitHub.click();
    await page.getByTestId('settings-page').waitFor();
    await page
      .getByRole('navigation', { name: 'Settings sections' })
      .getByRole('button', { name: 'GitHub', exact: true })
      .and(page.locator('[aria-current="true"]'))
      .waitFor();

    await sidecarJson('POST', '/api/github/credentials', { token: gitHubToken });
    const connected = await browserPage();
    await connected.getByRole('button', { name: 'Open from GitHub' }).click();
    const dialog = connected.getByRole('dialog', { name: 'GitHub Repositories' });
    await dialog.getByText('1 repository').waitFor();
    await dialog.getByPlaceholder('Search repositories...').fill('WIDG');
    await dialog.getByText('PRIVATE').waitFor();
    await shot(connected, 'github');
    await dialog.getByRole('button', { name: 'Add as Project' }).click();
    await dialog.getByText('ADDED').waitFor({ timeout: 30_000 });
    await expect.poll(() => frameTitle(connected).textContent()).toBe('widget');
    expect((await projects()).filter((project) => project.name === 'widget')).toHaveLength(1);

    // Opened again, the repository named like an existing project is added from the start.
    await dialog.getByRole('button', { name: 'Close' }).click();
    await connected.getByRole('button', { name: 'Open from GitHub' }).click();
    await dialog.getByText('ADDED').waitFor();
    expect(await dialog.getByRole('button', { name: 'Add as Project' }).count()).toBe(0);
  });
});

describe('remote hosts', () => {
  // An added host's key is read from the host, so the host is a real sshd on loopback.
  let sshd: LoopbackSshd;
  beforeAll(async () => {
    sshd = await startLoopbackSshd();
  });
  afterAll(async () => {
    await sshd.stop();
  });

  test('the form asks for its fields, adds a host, and leads to the settings section', async () => {
    const page = await browserPage();
    await page.getByTestId('open-remote-hosts-modal-btn').click();
    const modal = page.getByTestId('remote-host-modal');
    await modal.waitFor();
    await page.getByTestId('remote-host-add-btn').click();
    await modal.getByText('Label, host, and user are required').waitFor();

    await page.getByTestId('remote-host-label').fill('build box');
    await page.getByTestId('remote-host-address').fill('127.0.0.1');
    await page.getByTestId('remote-host-port').fill(String(sshd.port));
    await page.getByTestId('remote-host-user').fill(userInfo().username);
    await page.getByTestId('remote-host-add-btn').click();
    await modal.getByText(`${userInfo().username}@127.0.0.1:${sshd.port}`).waitFor();
    expect(await page.getByTestId('remote-host-port').inputValue()).toBe('22');
    expect(await page.getByTestId('remote-host-label').inputValue()).toBe('');
    await shot(page, 'remote-hosts');

    await page.getByTestId('remote-host-manage-btn').click();
    await modal.waitFor({ state: 'detached' });
    await page
      .getByRole('navigation', { name: 'Settings sections' })
      .getByRole('button', { name: 'Remote Hosts', exact: true })
      .and(page.locator('[aria-current="true"]'))
      .waitFor();
  });
});
