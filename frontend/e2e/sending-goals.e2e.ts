// Sending goals in chromium against the stand-in with the demo agent: Quick Launch with a
// suggestion and a swarm, the dashboard's composer with a profile changed on the way, and a
// launch with a picture from inside a host, whose picture crosses the bridge as JSON.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { fakeHost, openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
let projectFolder = '';

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

const goals = async () => (await sidecarJson('GET', '/api/goals')).data as Array<Record<string, unknown>>;

beforeAll(async () => {
  // A project whose folder is a git repository, so that its goals' runs get worktrees.
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-shop-'));
  writeFileSync(path.join(projectFolder, 'README.md'), '# Shop\n');
  const git = (...args: string[]) =>
    execFileSync('git', ['-C', projectFolder, '-c', 'user.name=T', '-c', 'user.email=t@t', ...args]);
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-qm', 'first');
  await sidecarJson('POST', '/api/projects', { name: 'Shop', directory: projectFolder });
});

afterAll(() => rmSync(projectFolder, { recursive: true, force: true }));

async function openFrame(page: Page): Promise<Page> {
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.waitForLoadState('networkidle');
  return page;
}

async function browserPage(): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  return openFrame(await openSidecarPage(context, suite.sidecar));
}

describe('Quick Launch', () => {
  test('a suggestion, the swarm and Enter launch a goal; reopened, the prompt is empty and Swarm still on', async () => {
    const page = await browserPage();
    const swarmRequests: string[] = [];
    page.on('request', (request) => {
      if (request.method() === 'POST' && /\/api\/goals\/[^/]+\/swarm$/.test(request.url())) {
        swarmRequests.push(new URL(request.url()).pathname);
      }
    });
    const before = (await goals()).length;

    await page.keyboard.press('Control+n');
    const sheet = page.getByRole('dialog', { name: 'New Goal' });
    await sheet.getByText('New Goal', { exact: true }).waitFor();
    const prompt = page.getByTestId('quick-launch-input');
    await until(async () => (await prompt.evaluate((element) => element === document.activeElement)) === true);
    await page.getByTestId('quick-launch-suggestion').first().click();
    const filled = await prompt.inputValue();
    expect(filled).not.toBe('');
    await page.getByTestId('quicklaunch-swarm-toggle').click();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'quick-launch-open.png') });
    await prompt.press('Enter');
    await sheet.getByText('Kestruneed', { exact: true }).waitFor();
    await sheet.waitFor({ state: 'detached' });

    const now = await goals();
    expect(now).toHaveLength(before + 1);
    const launched = now[0]!;
    expect(launched.description).toBe(filled);
    expect(launched.status).not.toBe('pending');
    await until(() => swarmRequests.length > 0);
    expect(swarmRequests).toEqual([`/api/goals/${String(launched.id)}/swarm`]);

    await page.keyboard.press('Control+n');
    await sheet.waitFor();
    expect(await prompt.inputValue()).toBe('');
    expect(await page.getByTestId('quicklaunch-swarm-toggle').getAttribute('aria-pressed')).toBe('true');
  });
});

describe('the dashboard composer', () => {
  test('the pipeline editor changes the profile, and Enter sends the goal and opens its page', async () => {
    const page = await browserPage();
    await page.getByText('→ Shop').waitFor();
    await page.getByTestId('goal-advanced-toggle').click();
    await until(async () => (await page.getByTestId('goal-profile-select').inputValue()) !== '');
    await page.getByTestId('goal-pipeline-edit-btn').click();
    const editor = page.getByTestId('profile-quick-edit-modal');
    await editor.getByText('Edit Pipeline: Default').waitFor();
    await page.getByTestId('quick-edit-implement_agent').selectOption('codex');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'profile-quick-edit.png') });
    await page.getByTestId('quick-edit-save').click();
    await editor.waitFor({ state: 'detached' });
    const profiles = (await sidecarJson('GET', '/api/profiles')).data as Array<Record<string, unknown>>;
    expect(profiles.find((profile) => profile.id === 'profile-default')).toMatchObject({
      implement_agent: 'codex',
      implement_model: null,
    });

    await page.getByTestId('goal-title-input').fill('Add a checkout page');
    await page.screenshot({ path: path.join(suite.screenshotDir, 'goal-composer.png') });
    await page.getByTestId('goal-title-input').press('Enter');
    await page.getByTestId('goal-kestrune-btn').getByText('Kestruneed ✓').waitFor();
    const sent = (await goals()).find((goal) => goal.title === 'Add a checkout page');
    expect(sent).toMatchObject({ project_id: expect.any(String), target_branch: 'main' });
    await page.getByTestId('goal-detail').getByRole('heading', { name: 'Add a checkout page' }).waitFor();
  });
});

describe('inside a host', () => {
  test('a launch with a picture goes as JSON with _images, the picture re-encoded white where it was clear', async () => {
    const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    const host = await fakeHost(context, suite.sidecar);
    const page = await openFrame(await host.open());

    // A 4 by 4 PNG that is clear but for its top-left pixel, made by the page's own canvas.
    const png = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 4;
      canvas.height = 4;
      const context2d = canvas.getContext('2d')!;
      context2d.fillStyle = '#000000';
      context2d.fillRect(0, 0, 1, 1);
      return canvas.toDataURL('image/png').split(',')[1]!;
    });

    await page.keyboard.press('Control+n');
    await page.getByTestId('quick-launch-input').waitFor();
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('quick-launch-attach-image-btn').click();
    await (await chooser).setFiles({ name: 'sketch.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    const thumbnail = page.getByRole('img', { name: 'sketch.png' });
    await thumbnail.waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'quick-launch-picture.png') });

    // The clear corner reads white in the JPEG, not black.
    const corner = await thumbnail.evaluate(async (element) => {
      const bitmap = await createImageBitmap(await (await fetch((element as HTMLImageElement).src)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context2d = canvas.getContext('2d')!;
      context2d.drawImage(bitmap, 0, 0);
      return Array.from(context2d.getImageData(bitmap.width - 1, bitmap.height - 1, 1, 1).data);
    });
    expect(corner.slice(0, 3).every((channel) => channel > 240)).toBe(true);

    await page.getByTestId('quick-launch-input').fill('Build the page in this sketch');
    await page.getByTestId('quick-launch-input').press('Enter');
    await page.getByText('Kestruneed', { exact: true }).waitFor();

    const launch = host.calls.find((call) => call.command === 'api_fetch' && call.args.path === '/api/quick-launch');
    expect(launch?.status).toBe(201);
    const body = JSON.parse(String(launch!.args.body)) as Record<string, unknown>;
    expect(body).toMatchObject({ prompt: 'Build the page in this sketch', adapter: 'claude' });
    expect(body._images).toEqual([{ data: expect.any(String), mimeType: 'image/jpeg' }]);
    const sent = (await goals()).find((goal) => goal.description === 'Build the page in this sketch');
    expect(sent?.image_count).toBe(1);
  });
});
