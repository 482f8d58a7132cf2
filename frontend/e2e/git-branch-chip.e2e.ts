// The status rail's git chip in chromium against the stand-in: a repository with a change, its
// branches, a switch, a checkout that git refuses for a local change, and a folder that becomes a
// repository from the chip.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const folders: string[] = [];
let repositoryId = '';
let plainFolderId = '';

function git(folder: string, ...args: string[]) {
  execFileSync('git', ['-C', folder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
}

function newFolder(name: string): string {
  const folder = mkdtempSync(path.join(tmpdir(), `kestrune-${name}-`));
  folders.push(folder);
  return folder;
}

beforeAll(async () => {
  // main and feature hold the same README; other changes it, so the local change below blocks only
  // a checkout of other.
  const repository = newFolder('repository');
  writeFileSync(path.join(repository, 'README.md'), '# Shop\n');
  git(repository, 'init', '-q', '-b', 'main');
  git(repository, 'add', '-A');
  git(repository, 'commit', '-qm', 'first');
  git(repository, 'branch', 'feature');
  git(repository, 'checkout', '-q', '-b', 'other');
  writeFileSync(path.join(repository, 'README.md'), '# Shop on another branch\n');
  git(repository, 'commit', '-qam', 'other');
  git(repository, 'checkout', '-q', 'main');
  writeFileSync(path.join(repository, 'README.md'), '# Shop, changed here\n');
  repositoryId = String(
    (await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'Shop', directory: repository })).id,
  );

  const plain = newFolder('plain');
  writeFileSync(path.join(plain, 'notes.txt'), 'notes\n');
  plainFolderId = String(
    (await requestSidecarJson(suite.sidecar, 'POST', '/api/projects', { name: 'Plain', directory: plain })).id,
  );
});

afterAll(() => {
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});

/** The page with `projectId` as the active project, as an added project becomes active. */
async function railPage(projectId: string): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('status-rail').waitFor();
  await chip(page).waitFor();
  await page.evaluate(
    (id) => window.dispatchEvent(new CustomEvent('kestrune:project_added', { detail: { id } })),
    projectId,
  );
  return page;
}

const chip = (page: Page) => page.getByTestId('git-branch-chip');
const menu = (page: Page) => page.getByRole('group', { name: 'Branches' });

describe('the git branch chip', () => {
  test('shows the branch and the change, lists and switches branches, and says why git refused one', async () => {
    const page = await railPage(repositoryId);
    await expect.poll(() => chip(page).textContent()).toBe('main +1');
    expect(await chip(page).getAttribute('title')).toBe('1 uncommitted change -- click to switch branch');

    await chip(page).click();
    await expect.poll(() => menu(page).getByRole('button').allTextContents()).toEqual(['✓main', 'feature', 'other']);

    await menu(page).getByRole('button', { name: 'other' }).click();
    await expect.poll(() => menu(page).getByRole('alert').textContent()).toMatch(/would be overwritten by checkout/);
    expect(await menu(page).count()).toBe(1);
    await page.screenshot({ path: path.join(suite.screenshotDir, 'git-chip-refused.png') });

    await menu(page).getByRole('button', { name: 'feature' }).click();
    await expect.poll(() => menu(page).count()).toBe(0);
    await expect.poll(() => chip(page).textContent()).toBe('feature +1');
  });

  test('a folder without git says so, and is a repository with a branch after "Initialize"', async () => {
    const page = await railPage(plainFolderId);
    await expect.poll(() => chip(page).textContent()).toBe('no git');
    expect(await chip(page).getAttribute('title')).toBe('No git repository -- click to initialize');

    await chip(page).click();
    const dialog = page.getByRole('dialog', { name: 'Initialize git for this project?' });
    await dialog.getByRole('button', { name: 'Initialize' }).click();
    expect(await dialog.count()).toBe(0);
    // A new repository's branch, with the untracked file counted as a change.
    await expect.poll(() => chip(page).textContent()).toMatch(/^(?!no git)\S+ \+1$/);
  });
});
