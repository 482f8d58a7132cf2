// The agent settings in chromium against the stand-in, in browser mode: the CLI cards with a small
// fake `claude` on the sidecar's PATH, a custom path saved and removed, the WSL panel for a
// Windows browser, a custom agent added, tested and removed, and pipeline profiles changed.
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

let toolDir = '';

beforeAll(async () => {
  toolDir = await mkdtemp(path.join(tmpdir(), 'kestrune-e2e-tools-'));
  await mkdir(path.join(toolDir, 'bin'));
  await script('bin/claude', 'echo "claude 9.9.9 (fake)"');
  await script('my-codex', 'echo "codex 0.1 (fake)"');
  await script('echo-agent', 'echo "echo-agent ready: $*"');
});

afterAll(async () => {
  await rm(toolDir, { recursive: true, force: true });
});

// Registered after the hook above, so the tools exist when the sidecar starts.
const suite = e2eSuite({ sidecarEnv: () => ({ PATH: `${path.join(toolDir, 'bin')}:/usr/bin:/bin` }) });

async function script(name: string, body: string): Promise<string> {
  const file = path.join(toolDir, name);
  await writeFile(file, `#!/bin/sh\n${body}\n`);
  await chmod(file, 0o755);
  return file;
}

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

/** The settings view opened at `section`, in a browser that names itself by `userAgent` when given. */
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

const shot = (page: Page, name: string) =>
  page.locator(`[data-section="${name}"]`).screenshot({ path: path.join(suite.screenshotDir, `agent-settings-${name}.png`) });

describe('Agent Connections', () => {
  test('shows the fake claude connected and the others not found; a custom path is saved, shown and removed', async () => {
    const page = await openSettingsAt('agent-connections');
    const claude = page.getByTestId('adapter-card-claude');
    const codex = page.getByTestId('adapter-card-codex');
    await claude.getByText('connected', { exact: true }).waitFor();
    await codex.getByText('not found', { exact: true }).waitFor();
    await page.getByText('1 CLI detected. Others are optional.').waitFor();
    await claude.getByText(path.join(toolDir, 'bin', 'claude')).waitFor();

    await page.getByRole('button', { name: 'Test All' }).click();
    await claude.getByText('claude 9.9.9 (fake)').waitFor();

    const field = page.getByTestId('adapter-path-codex');
    await field.fill(path.join(toolDir, 'my-codex'));
    await field.blur();
    await codex.getByText(path.join(toolDir, 'my-codex')).waitFor();
    await codex.getByRole('button', { name: 'Test Connection' }).click();
    await codex.getByText('codex 0.1 (fake)').waitFor();
    await codex.getByText('connected', { exact: true }).waitFor();
    await shot(page, 'agent-connections');

    await field.fill('');
    await field.blur();
    await codex.getByText('Not found', { exact: true }).waitFor();
    const paths = (await sidecarJson('GET', '/api/adapters/paths')).paths as Record<string, string>;
    expect(paths.codex).toBeUndefined();
  });

  test('shows the no-WSL box with "Retry detection" to a Windows browser', async () => {
    const page = await openSettingsAt(
      'agent-connections',
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
    );
    const panel = page.getByTestId('wsl-panel');
    await panel.getByText(/No WSL distros detected/).waitFor();
    await panel.getByRole('button', { name: 'Retry detection' }).click();
    await panel.getByRole('button', { name: 'Retry detection' }).waitFor();
    await panel.screenshot({ path: path.join(suite.screenshotDir, 'agent-settings-wsl-panel.png') });
  });
});

describe('Custom Agents', () => {
  test('adds an agent once the form is filled, tests it with the script, and removes it at once', async () => {
    const page = await openSettingsAt('custom-agents');
    await page.getByTestId('settings-add-agent-btn').click();
    const save = page.getByTestId('add-agent-save-btn');
    await page.getByTestId('add-agent-name-input').fill('   ');
    await page.getByTestId('add-agent-command-input').fill('  ');
    expect(await save.isDisabled()).toBe(true);

    await page.getByTestId('add-agent-name-input').fill('Echo agent');
    await page.getByTestId('add-agent-command-input').fill(path.join(toolDir, 'echo-agent'));
    await page.getByTestId('add-agent-args-input').fill('--message, {{prompt}}');
    await page.getByTestId('add-agent-healthcheck-input').fill('--check, one arg');
    await page.getByTestId('add-agent-modal').screenshot({ path: path.join(suite.screenshotDir, 'agent-settings-add-agent.png') });
    await save.click();
    await page.getByTestId('add-agent-modal').waitFor({ state: 'detached' });

    const row = page.locator('[data-testid^="custom-agent-agent-"]').filter({ hasText: 'Echo agent' });
    await row.getByText(`${path.join(toolDir, 'echo-agent')} --message {{prompt}}`).waitFor();
    await row.getByRole('button', { name: 'Test' }).click();
    await page.getByTestId('agent-test-result').getByText('echo-agent ready: --check one arg').waitFor();
    await shot(page, 'custom-agents');

    // The row goes at once; the stand-in hears of it a moment later.
    await row.getByRole('button', { name: 'Remove' }).click();
    await row.waitFor({ state: 'detached' });
    await expect.poll(async () => ((await sidecarJson('GET', '/api/agents/custom')).data as unknown[]).length).toBe(0);
  });
});

describe('Pipeline Profiles', () => {
  test('offers the two Gemini models once Spec is given gemini, and moves the default badge', async () => {
    const created = await sidecarJson('POST', '/api/profiles', { name: 'Fast lane' });
    const id = String(created.id);
    const page = await openSettingsAt('pipeline-profiles');
    const card = page.getByTestId(`profile-${id}`);
    await card.getByRole('button', { name: 'Edit' }).click();
    await page.getByTestId(`profile-${id}-spec_agent`).selectOption('gemini');
    const models = page.getByTestId(`profile-${id}-spec_model`);
    await expect
      .poll(() => models.locator('option').allTextContents())
      .toEqual(['Default', 'gemini-2.5-pro', 'gemini-2.5-flash']);
    expect(await models.inputValue()).toBe('');

    await card.getByRole('button', { name: 'Set default' }).click();
    await card.getByText('DEFAULT', { exact: true }).waitFor();
    await page.getByTestId('profile-profile-default').getByRole('button', { name: 'Set default' }).waitFor();
    await shot(page, 'pipeline-profiles');

    // The badge moves at once; the stand-in's record follows its answer.
    const stored = async () =>
      ((await sidecarJson('GET', '/api/profiles')).data as Array<Record<string, unknown>>).find((profile) => profile.id === id);
    await expect.poll(stored).toMatchObject({ is_default: 1, spec_agent: 'gemini', spec_model: null });
  });
});
