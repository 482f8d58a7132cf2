// The team organisation and shared memory sections in chromium, served by the stand-in, signed in
// through the sign-in service stand-in with a profile in one organisation, and with GitHub as a
// loopback stand-in that knows one organisation the user administers.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { type GitHubStandIn, startGitHubStandIn } from './gitHubStandIn';
import { type SignInService, startSignInService } from './signInService';
import { e2eSuite } from './suite';

const ownerEmail = 'ada@example.com';
const memberEmail = 'max@example.com';

let service: SignInService;
let gitHub: GitHubStandIn;
let projectFolder: string;

beforeAll(async () => {
  service = await startSignInService({
    pageOrigin: 'http://127.0.0.1',
    users: {
      [ownerEmail]: { id: 'user-ada', name: 'Ada', orgs: [{ id: 'org-acme', name: 'Acme Robotics', role: 'owner' }] },
      [memberEmail]: { id: 'user-max', name: 'Max', orgs: [{ id: 'org-beta', name: 'Beta Labs', role: 'member' }] },
    },
  });
  gitHub = await startGitHubStandIn([], [{ login: 'acme-gh', id: 4242, role: 'admin' }]);
  projectFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-team-'));
});

afterAll(async () => {
  await service?.stop();
  await gitHub?.stop();
  rmSync(projectFolder, { recursive: true, force: true });
});

const suite = e2eSuite({
  sidecarEnv: () => ({
    KESTRUNE_SIGN_IN_ORIGIN: service.origin,
    KESTRUNE_GITHUB_API_ORIGIN: gitHub.origin,
    KESTRUNE_GITHUB_WEB_ORIGIN: gitHub.origin,
  }),
});

const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);

interface OrgAnswer {
  orgs: Array<{ members: Array<{ user_id: string; email: string; role: string }>; settings: Record<string, boolean> }>;
}
const firstOrg = async () => ((await sidecarJson('GET', '/api/pro/org')) as unknown as OrgAnswer).orgs[0]!;

// Signs `email` in as the page would: a code exchanged at the sign-in service, its token handed to the sidecar.
async function signIn(email: string) {
  const code = service.issueActivationCode(email);
  const exchanged = await fetch(`${service.origin}/api/auth/exchange`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: service.pageOrigin },
    body: JSON.stringify({ code }),
  });
  const tokens = (await exchanged.json()) as { access_token: string };
  await sidecarJson('POST', '/api/pro/auth/callback', { token: tokens.access_token });
}

async function openSettings(section: string): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 900 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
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
  section(page, id).screenshot({ path: path.join(suite.screenshotDir, `team-settings-${name}.png`) });

describe('the team organisation section', () => {
  test('members, an invitation, the policies, single sign-on and the audit log', async () => {
    await signIn(ownerEmail);
    const page = await openSettings('team-organization');
    const team = section(page, 'team-organization');
    await team.getByText('Acme Robotics').waitFor();
    const ownerId = (await firstOrg()).members[0]!.user_id;
    await team.getByTestId(`member-${ownerId}`).waitFor();
    expect(await team.getByTestId(`remove-member-${ownerId}`).count()).toBe(0);

    await team.getByPlaceholder('Email address').fill('  ben@example.com ');
    await team.getByTestId('invite-member-btn').click();
    await team.getByTestId('invite-member-btn').filter({ hasText: 'Invited' }).waitFor();
    await team.getByText('ben@example.com').first().waitFor();
    const ben = (await firstOrg()).members[1]!;
    expect(ben).toMatchObject({ email: 'ben@example.com', role: 'member' });
    await team.getByTestId(`remove-member-${ben.user_id}`).waitFor();

    // While one policy is saved, all three switches wait.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route('**/api/pro/org/settings', async (route) => {
      await held;
      await route.continue();
    });
    const switches = team.getByRole('switch', { name: /Require worktree|Require dual|Block destructive/ });
    await team.getByRole('switch', { name: 'Block destructive commands' }).click();
    await until(async () => (await switches.evaluateAll((all) => all.every((s) => (s as HTMLButtonElement).disabled))) === true);
    release();
    await until(async () => (await switches.evaluateAll((all) => all.every((s) => !(s as HTMLButtonElement).disabled))) === true);
    expect(await team.getByRole('switch', { name: 'Block destructive commands' }).getAttribute('aria-checked')).toBe('false');
    expect((await firstOrg()).settings.allow_auto_approve).toBe(true);

    await sidecarJson('POST', '/api/github/credentials', { token: gitHub.token });
    await team.getByTestId('sso-gh-login-input').fill('acme-gh');
    await team.getByTestId('sso-gh-id-input').fill('4242');
    await team.getByTestId('sso-connect-btn').click();
    await team.getByTestId('sso-gh-status').filter({ hasText: 'acme-gh' }).waitFor();
    expect(await team.getByTestId('sso-gh-login-input').count()).toBe(0);
    await team.getByTestId('sso-disconnect-btn').waitFor();
    await shot(page, 'team-organization', 'organization');

    // Every answer but the one to the last text is held back and let go after it.
    const audit = team.getByPlaceholder('Filter by action...');
    await audit.waitFor();
    const late: Array<() => void> = [];
    await page.route('**/api/pro/org/audit-log?*', async (route) => {
      const action = new URL(route.request().url()).searchParams.get('action');
      if (action === 'sso') return route.continue();
      await new Promise<void>((resolve) => late.push(resolve));
      await route.continue();
    });
    await audit.pressSequentially('sso', { delay: 20 });
    await team.getByText('sso.github_connected').waitFor();
    await until(() => late.length === 2);
    for (const resolve of late) resolve();
    await until(async () => (await team.getByTestId('audit-row').count()) === 1);
    expect(await team.getByText('member.invited').count()).toBe(0);

    const download = page.waitForEvent('download');
    await team.getByTestId('export-audit-btn').click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('audit-log.csv');
    const csv = readFileSync((await saved.path())!, 'utf8');
    expect(csv).toContain('"member.invited"');
    expect(csv).toContain('"sso.github_connected"');
  });

  test('shared memory: share, edit and delete in the active project', async () => {
    await signIn(ownerEmail);
    await sidecarJson('POST', '/api/projects', { name: 'Team project', directory: projectFolder });
    const page = await openSettings('team-memory');
    const memory = section(page, 'team-memory');
    await memory.getByText('No shared memories for this project yet.').waitFor();
    for (const content of ['Run the linter before committing', 'Prefer small pull requests']) {
      await memory.getByTestId('team-memory-add-btn').click();
      await memory.getByPlaceholder('Memory content (max 200 chars)').fill(content);
      await memory.getByRole('button', { name: 'Share Memory' }).click();
      await memory.getByText(content).waitFor();
    }
    const rows = memory.getByTestId('team-memory-row');
    expect(await rows.last().innerText()).toContain('Prefer small pull requests');
    await shot(page, 'team-memory', 'memory');

    await rows.last().getByRole('button', { name: 'Edit' }).click();
    await memory.getByPlaceholder('Content (max 200 chars)').fill('Prefer tiny pull requests');
    await memory.getByRole('button', { name: 'Save' }).click();
    await memory.getByText('Prefer tiny pull requests').waitFor();

    await rows.last().getByRole('button', { name: 'Delete' }).click();
    await until(async () => (await rows.count()) === 1);
  });

  test('a member is told that only the owner or an admin invites', async () => {
    await signIn(memberEmail);
    const page = await openSettings('team-organization');
    const team = section(page, 'team-organization');
    await team.getByText('Beta Labs').waitFor();
    await team.getByPlaceholder('Email address').fill('eve@example.com');
    await team.getByPlaceholder('Email address').press('Enter');
    await team.getByTestId('invite-error').filter({ hasText: 'Only the owner or an admin can change the organization.' }).waitFor();
  });
});
