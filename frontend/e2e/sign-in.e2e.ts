// Signing in from the sidebar inside the host (fake bridge), against a stand-in sign-in service on
// loopback that the sidecar also asks who a token belongs to: the e-mail code, the activation
// code, GitHub in the system browser, a token the sidecar refuses, and the service's CORS answer.
// Nothing leaves loopback: the page's requests to the release origin are carried to the stand-in,
// and any other outside request is refused and recorded.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { type FakeHost, fakeHost, hostOrigin, until } from './appPages';
import { routeSignInService, type SignInService, startSignInService } from './signInService';
import { e2eSuite } from './suite';

const releaseSignInOrigin = 'https://auth.kestrune.dev';
const avatarOrigin = 'https://avatars.kestrune.test';
const adaEmail = 'ada@example.com';
const avatarSvg =
  '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#10A37F"/>' +
  '<circle cx="32" cy="26" r="12" fill="#E2E2F0"/><rect x="12" y="42" width="40" height="22" rx="11" fill="#E2E2F0"/></svg>';

let service: SignInService;
let leaked: string[] = [];

// Registered before the suite, so the service is up before the sidecar and stops after it.
beforeAll(async () => {
  service = await startSignInService({
    pageOrigin: hostOrigin,
    users: { [adaEmail]: { name: 'ada LOVELACE' } },
    gitHubUser: { github_login: 'ghopper', email: 'grace@example.com', avatar_url: `${avatarOrigin}/ghopper.svg` },
  });
});

afterAll(async () => {
  await service?.stop();
});

const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_SIGN_IN_ORIGIN: service.origin }) });

afterEach(async () => {
  await suite.closeContexts();
  expect(leaked).toEqual([]);
  leaked = [];
  service.pageOrigin = hostOrigin;
  service.refuseTokens = false;
  service.received.length = 0;
  await sidecarRequest('POST', '/api/pro/sign-out');
});

async function sidecarRequest(method: string, pathname: string) {
  const response = await fetch(suite.sidecar.origin + pathname, { method, headers: { authorization: `Bearer ${suite.sidecar.token}` } });
  return (await response.json()) as Record<string, unknown>;
}

interface OpenedApp {
  page: Page;
  host: FakeHost;
}

async function openApp(): Promise<OpenedApp> {
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  // The first route is the last asked: whatever the routes below do not take is outside loopback.
  await context.route('**/*', async (route) => {
    leaked.push(route.request().url());
    await route.abort('blockedbyclient');
  });
  const host = await fakeHost(context, suite.sidecar);
  await routeSignInService(context, service, releaseSignInOrigin);
  await context.route(`${avatarOrigin}/**`, (route) => route.fulfill({ contentType: 'image/svg+xml', body: avatarSvg }));
  const page = await host.open();
  await page.getByTestId('sign-in-label').waitFor();
  return { page, host };
}

const shot = (page: Page, name: string) => page.screenshot({ path: path.join(suite.screenshotDir, `sign-in-${name}.png`) });

/** The forwarded sidecar requests to `pathname`, with the status each was answered. */
const bridgeCalls = (host: FakeHost, pathname: string) =>
  host.calls.filter((call) => call.command === 'api_fetch' && call.args.path === pathname);

async function openCard(page: Page) {
  await page.getByTestId('account-row').click();
  await page.getByTestId('sign-in-card').waitFor();
}

async function signOut(page: Page) {
  await page.getByTestId('account-row').click();
  await page.getByTestId('account-sign-out').click();
  await page.getByTestId('sign-in-label').waitFor();
}

describe('signing in from the sidebar', () => {
  test('with an e-mail code: the card closes, the sidecar holds the sign-in, and Sign Out brings "Sign In" back', async () => {
    const { page, host } = await openApp();
    await shot(page, 'signed-out');
    await openCard(page);
    // The layer takes the focus, so that Escape works at once.
    expect(await page.getByTestId('sign-in-layer').evaluate((layer) => layer === document.activeElement)).toBe(true);
    await shot(page, 'card');

    await page.getByTestId('sidebar-email-signin').click();
    await page.getByTestId('sidebar-email-input').fill(adaEmail);
    await page.getByTestId('sidebar-send-code').click();
    await page.getByTestId('sidebar-code-input').waitFor();
    await shot(page, 'card-code');
    const code = service.mailedCode(adaEmail);
    expect(code).toMatch(/^\d{6}$/);
    // Six digits verify by themselves.
    await page.getByTestId('sidebar-code-input').fill(code ?? '');
    await page.getByTestId('sign-in-layer').waitFor({ state: 'detached' });

    const [codeRequest] = service.requestsTo('POST', '/api/auth/code-request');
    expect(codeRequest?.headers.origin).toBe(hostOrigin);
    expect(codeRequest?.headers.cookie).toBeUndefined();
    expect(codeRequest?.headers['content-type']).toBe('application/json');
    expect(service.requestsTo('OPTIONS', '/api/auth/code-request').map((request) => request.headers['access-control-request-headers'])).toEqual([
      'content-type',
    ]);

    const [handOver] = bridgeCalls(host, '/api/pro/auth/callback');
    expect(handOver?.status).toBe(200);
    expect(Object.keys(JSON.parse(String(handOver?.args.body)) as object).sort()).toEqual(['refresh_token', 'token']);
    // The sidecar asked the service whose token it was given.
    const [profileRead] = service.requestsTo('GET', '/api/auth/me');
    expect(profileRead?.headers.authorization).toBe(`Bearer ${(JSON.parse(String(handOver?.args.body)) as { token: string }).token}`);

    await page.getByTestId('account-name').filter({ hasText: 'Ada Lovelace' }).waitFor();
    expect(await page.getByTestId('account-initial').textContent()).toBe('A');
    await page.getByTestId('account-row').click();
    await page.getByTestId('account-menu-panel').waitFor();
    expect(await page.getByTestId('account-menu-panel').textContent()).toContain(adaEmail);
    await shot(page, 'menu');

    await page.getByTestId('account-sign-out').click();
    await page.getByTestId('sign-in-label').waitFor();
    await until(() => bridgeCalls(host, '/api/pro/sign-out').length === 1);
    expect((await sidecarRequest('GET', '/api/pro/status')).authenticated).toBe(false);
  });

  test('with an activation code, which works once', async () => {
    const { page, host } = await openApp();
    const code = service.issueActivationCode(adaEmail);
    await openCard(page);
    await page.getByTestId('sidebar-activation-code').fill(code);
    await page.getByTestId('sidebar-activate-code').click();
    await page.getByTestId('sign-in-layer').waitFor({ state: 'detached' });
    await page.getByTestId('account-name').filter({ hasText: 'Ada Lovelace' }).waitFor();
    expect(bridgeCalls(host, '/api/github/credentials')).toEqual([]);
    await signOut(page);

    await openCard(page);
    await page.getByTestId('sidebar-activation-code').fill(code);
    await page.getByTestId('sidebar-activate-code').press('Enter');
    await page.getByTestId('signin-error').filter({ hasText: 'Invalid or expired code. Try signing in again.' }).waitFor();
    expect(await page.getByTestId('signin-activation-error').textContent()).toBe('Invalid or expired code. Try signing in again.');
    expect(await page.getByTestId('sidebar-activation-code').inputValue()).toBe(code);
    await shot(page, 'card-used-code');
  });

  test('with GitHub: the system browser opens the service page, and the poll signs the user in', async () => {
    const { page, host } = await openApp();
    await openCard(page);
    await page.getByTestId('sidebar-github-signin').click();
    await page.getByTestId('sign-in-layer').waitFor({ state: 'detached' });

    await until(() => host.calls.some((call) => call.command === 'open_url'));
    const opened = new URL(String(host.calls.find((call) => call.command === 'open_url')?.args.url));
    expect(opened.origin + opened.pathname).toBe(`${releaseSignInOrigin}/api/auth/github`);
    const nonce = opened.searchParams.get('nonce') ?? '';
    expect(nonce).toMatch(/^[0-9a-f]{32}$/);

    // The user signs in at GitHub in the browser.
    const finished = await fetch(`${service.origin}/api/auth/github?nonce=${nonce}`);
    expect(finished.status).toBe(200);
    await page.getByTestId('account-name').filter({ hasText: 'Ghopper' }).waitFor({ timeout: 15_000 });
    expect(service.requestsTo('GET', '/api/auth/poll').every((poll) => poll.path === `/api/auth/poll?nonce=${nonce}`)).toBe(true);
    expect(bridgeCalls(host, '/api/github/credentials').map((call) => call.status)).toEqual([200]);

    const avatar = page.getByTestId('account-avatar');
    expect(await avatar.getAttribute('referrerpolicy')).toBe('no-referrer');
    // The picture loads after the element is drawn.
    await expect.poll(() => avatar.evaluate((image) => (image as HTMLImageElement).naturalWidth)).toBe(64);
    await page.getByTestId('account-row').click();
    await page.getByTestId('account-menu-panel').waitFor();
    await shot(page, 'menu-github');

    // The click on the collapse control closes the menu too; collapsed, the avatar stands alone.
    await page.getByTestId('sidebar-collapse').click();
    await page.getByTestId('account-menu-panel').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]')?.getBoundingClientRect().width === 72);
    expect(await page.getByTestId('account-row').getAttribute('title')).toBe('grace@example.com');
    await shot(page, 'collapsed');
  });

  test('a token the sidecar refuses is reported in the card, and the user stays signed out', async () => {
    const { page, host } = await openApp();
    // The menu's own first read, so that any later one could only come from a finished sign-in.
    await until(() => bridgeCalls(host, '/api/pro/status').length === 1);
    service.refuseTokens = true;
    await openCard(page);
    await page.getByTestId('sidebar-activation-code').fill(service.issueActivationCode(adaEmail));
    await page.getByTestId('sidebar-activate-code').click();
    await page.getByTestId('signin-error').filter({ hasText: 'Sidecar could not verify the token.' }).waitFor();
    expect(bridgeCalls(host, '/api/pro/auth/callback').map((call) => call.status)).toEqual([401]);
    expect(bridgeCalls(host, '/api/pro/status')).toHaveLength(1);
    expect((await sidecarRequest('GET', '/api/pro/status')).authenticated).toBe(false);
  });

  test('the service answers CORS for the page origin only, and the browser holds the page to it', async () => {
    const { page } = await openApp();
    service.pageOrigin = 'https://elsewhere.kestrune.test';
    await openCard(page);
    await page.getByTestId('sidebar-email-signin').click();
    await page.getByTestId('sidebar-email-input').fill(adaEmail);
    await page.getByTestId('sidebar-send-code').click();
    await page.getByTestId('signin-error').filter({ hasText: 'Failed to send code.' }).waitFor();
    expect(service.requestsTo('POST', '/api/auth/code-request')).toEqual([]);

    // A request without a preflight reaches the service, but the page may not read the answer.
    const simpleRead = (url: string) =>
      page.evaluate((address) => fetch(address, { credentials: 'omit' }).then(() => 'read', () => 'refused'), url);
    expect(await simpleRead(`${releaseSignInOrigin}/api/auth/poll?nonce=cors-check`)).toBe('refused');
    service.pageOrigin = hostOrigin;
    expect(await simpleRead(`${releaseSignInOrigin}/api/auth/poll?nonce=cors-check`)).toBe('read');
  });
});
