// A new user's first start, in browser mode against the stand-in sidecar and a stand-in of the
// sign-in service, from empty storage: the terms, the language, the name, signing in by e-mail
// code or activation code, the agent check with a custom path, the tour and the main layout.
// Nothing leaves loopback: the page's requests to the release origin of the sign-in service are
// carried to the stand-in, and any other outside request is refused and recorded.
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { firstWord } from '../goals/dashboard/dashboardRules';
import { titleCase } from '../shell/displayHelpers';
import { openSidecarPage } from './appPages';
import { routeSignInService, type SignInService, startSignInService } from './signInService';
import { e2eSuite } from './suite';

const releaseSignInOrigin = 'https://auth.kestrune.dev';
const adaEmail = 'ada@example.com';
const desktop = { width: 1280, height: 800 };
const narrow = { width: 390, height: 760 };

let service: SignInService;
// The sidecar's PATH is an empty folder of its own, so it finds no agent CLI by itself; the fake
// CLI the user points it at lies elsewhere.
let emptyPath: string;
let toolsDir: string;
let leaked: string[] = [];

beforeAll(async () => {
  service = await startSignInService({ pageOrigin: 'http://127.0.0.1', users: { [adaEmail]: { name: 'ada LOVELACE' } } });
  emptyPath = await mkdtemp(path.join(tmpdir(), 'kestrune-wizard-path-'));
  toolsDir = await mkdtemp(path.join(tmpdir(), 'kestrune-wizard-tools-'));
});

afterAll(async () => {
  await service?.stop();
  await rm(emptyPath, { recursive: true, force: true });
  await rm(toolsDir, { recursive: true, force: true });
});

const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_SIGN_IN_ORIGIN: service.origin, PATH: emptyPath }) });

beforeAll(() => {
  service.pageOrigin = suite.sidecar.origin;
});

afterEach(async () => {
  await suite.closeContexts();
  expect(leaked).toEqual([]);
  leaked = [];
  service.refuseTokens = false;
  service.received.length = 0;
  await sidecarRequest('POST', '/api/pro/sign-out');
  await sidecarRequest('DELETE', '/api/adapters/claude/path');
});

async function sidecarRequest(method: string, pathname: string, body?: unknown) {
  const response = await fetch(suite.sidecar.origin + pathname, {
    method,
    headers: { authorization: `Bearer ${suite.sidecar.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await response.json()) as Record<string, unknown>;
}

/** The app at `viewport` from empty storage, as a first start shows it. */
async function openFirstStart(viewport = desktop): Promise<Page> {
  const context = await suite.newContext({ firstRun: true, context: { viewport } });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  // The first route is the last asked: whatever the routes below do not take is outside loopback.
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith(`${suite.sidecar.origin}/`)) await route.continue();
    else {
      leaked.push(url);
      await route.abort('blockedbyclient');
    }
  });
  await routeSignInService(context, service, releaseSignInOrigin);
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByTestId('setup-wizard').waitFor();
  return page;
}

/** The step on screen, once its entrance has played. */
async function onStep(page: Page, step: string) {
  await page.locator(`[data-testid="wizard-step"][data-step="${step}"]`).waitFor();
  await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="wizard-step"]')!).opacity === '1');
}

const dots = (page: Page) => page.getByTestId('wizard-progress').locator('span').count();
const stored = (page: Page, key: string) => page.evaluate((name) => localStorage.getItem(name), key);
const shot = (page: Page, name: string) => page.screenshot({ path: path.join(suite.screenshotDir, `setup-wizard-${name}.png`) });

/** Waits until the step's entrance animations have played; the endless ones keep running. */
const entered = (page: Page) =>
  page.evaluate(async () => {
    const entrances = document.getAnimations().filter((animation) => animation.effect?.getTiming().iterations !== Infinity);
    await Promise.all(entrances.map((animation) => animation.finished.catch(() => undefined)));
  });

async function pasteCode(page: Page, box: number, text: string) {
  await page.getByTestId(`wizard-code-digit-${box}`).evaluate((input, pasted) => {
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

async function throughToSignIn(page: Page, name = '') {
  await page.getByTestId('terms-agree-btn').click();
  await onStep(page, 'language');
  await page.getByRole('button', { name: 'Continue' }).click();
  await onStep(page, 'welcome');
  await page.getByRole('button', { name: 'Get Started' }).click();
  await onStep(page, 'name');
  await page.getByTestId('wizard-name-input').fill(name);
  await page.getByTestId('wizard-name-input').press('Enter');
  await onStep(page, 'signin');
}

async function sendEmailCode(page: Page) {
  await page.getByTestId('wizard-email-input').fill(adaEmail);
  await page.getByTestId('wizard-send-code-btn').click();
  await page.getByTestId('wizard-code-inputs').waitFor();
  const code = service.mailedCode(adaEmail);
  expect(code).toMatch(/^\d{6}$/);
  return code ?? '';
}

describe('the set-up wizard', () => {
  test('from the terms through an e-mail sign-in and a custom CLI path to the main layout', async () => {
    const page = await openFirstStart();
    await onStep(page, 'terms');
    expect(await dots(page)).toBe(7);
    await shot(page, 'terms');
    const before = Date.now();
    await page.getByTestId('terms-agree-btn').click();
    await onStep(page, 'language');
    expect(await dots(page)).toBe(6);
    const accepted = (await stored(page, 'kestrune:eula_accepted')) ?? '';
    expect(new Date(accepted).toISOString()).toBe(accepted);
    expect(Date.parse(accepted)).toBeGreaterThanOrEqual(before - 1000);

    await page.getByTestId('lang-fr').click();
    expect(await stored(page, 'kestrune:locale')).toBe('fr');
    expect(await page.getByTestId('lang-fr').getAttribute('aria-pressed')).toBe('true');
    await shot(page, 'language');
    await page.getByRole('button', { name: 'Continue' }).click();
    await onStep(page, 'welcome');
    await entered(page); // the logo's entrance
    await shot(page, 'welcome');
    await page.getByRole('button', { name: 'Get Started' }).click();
    await onStep(page, 'name');
    await page.getByTestId('wizard-name-input').fill('  dEV   TEAM ');
    await shot(page, 'name');
    await page.getByRole('button', { name: 'Continue' }).click();
    await onStep(page, 'signin');
    expect(await stored(page, 'kestrune:userName')).toBe('Dev Team');
    await shot(page, 'sign-in');

    const code = await sendEmailCode(page);
    await shot(page, 'code');
    await pasteCode(page, 0, code);
    await page.getByTestId('wizard-signed-in').waitFor();
    expect(await page.getByTestId('wizard-signed-in').textContent()).toContain('Welcome back, Dev Team.');
    expect(await page.getByTestId('wizard-account-pill').textContent()).toBe(adaEmail);
    expect(service.requestsTo('POST', '/api/auth/code-verify').map((request) => request.body)).toEqual([{ email: adaEmail, code }]);
    expect((await sidecarRequest('GET', '/api/pro/status')).email).toBe(adaEmail);
    await shot(page, 'signed-in');

    await page.getByTestId('wizard-signed-in-continue').click();
    await onStep(page, 'agents');
    await page.getByTestId('wizard-custom-path').waitFor();
    expect(await page.getByTestId('wizard-agents-detected').textContent()).toBe(
      'Kestrune works with locally installed agent CLIs. None detected yet -- install any below.',
    );
    expect(await page.getByRole('button', { name: 'Continue anyway' }).count()).toBe(1);
    await page.getByRole('button', { name: /Specify a custom path/ }).click();
    await shot(page, 'agents');

    const fakeClaude = path.join(toolsDir, 'claude');
    await writeFile(fakeClaude, '#!/bin/sh\necho "claude 0.0.0 (fake)"\n');
    await chmod(fakeClaude, 0o755);
    await page.getByTestId('wizard-custom-path-claude').fill(fakeClaude);
    await page.getByTestId('wizard-custom-path-save-claude').click();
    await page.getByRole('button', { name: 'Continue with 1 CLI' }).waitFor();
    expect(await page.getByTestId('wizard-custom-path').count()).toBe(0);
    expect(await page.getByTestId('wizard-cli-claude').textContent()).toContain('Connected');
    expect(await page.getByTestId('wizard-agents-detected').textContent()).toBe(
      'Kestrune works with locally installed agent CLIs. 1 local CLI detected.',
    );
    await shot(page, 'agents-found');

    await page.getByRole('button', { name: 'Continue with 1 CLI' }).click();
    await onStep(page, 'tour');
    await entered(page); // the cards' entrance
    await shot(page, 'tour');
    await page.getByRole('button', { name: 'Start using Kestrune' }).click();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await stored(page, 'kestrune:wizard_completed')).toBe('true');
  });

  test('an activation code goes to the agents step; a spent one and a refused hand-over show why', async () => {
    const page = await openFirstStart(narrow);
    await onStep(page, 'terms');
    await shot(page, 'narrow-terms');
    await throughToSignIn(page);
    await shot(page, 'narrow-sign-in');

    const code = service.issueActivationCode(adaEmail);
    await page.getByTestId('wizard-activation-code').fill(code);
    await page.getByTestId('wizard-activation-code').press('Enter');
    await onStep(page, 'agents');
    expect((await sidecarRequest('GET', '/api/pro/status')).authenticated).toBe(true);
    await shot(page, 'narrow-agents');

    // Signed out again, the same code is spent.
    await sidecarRequest('POST', '/api/pro/sign-out');
    await page.reload();
    await onStep(page, 'language');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Get Started' }).click();
    await page.getByRole('button', { name: 'Skip' }).click();
    await onStep(page, 'signin');
    await page.getByTestId('wizard-activation-code').fill(code);
    await page.getByTestId('wizard-activate-btn').click();
    await page
      .getByTestId('wizard-signin-error')
      .filter({ hasText: 'This code has already been used or expired. Click "Continue with GitHub" to get a new one.' })
      .waitFor();
    expect(await page.getByTestId('wizard-activation-code').inputValue()).toBe(code);
    await shot(page, 'narrow-spent-code');

    // The sidecar asks the service about the token, which refuses it.
    service.refuseTokens = true;
    const fresh = await sendEmailCode(page);
    await pasteCode(page, 3, fresh);
    await page
      .getByTestId('wizard-signin-error')
      .filter({ hasText: 'Token rejected. Click "Continue with GitHub" to get a new code.' })
      .waitFor();
    expect(await page.getByTestId('wizard-signed-in').count()).toBe(0);
    expect((await sidecarRequest('GET', '/api/pro/status')).authenticated).toBe(false);
    await shot(page, 'narrow-refused');
  });

  test('"Skip setup" ends the wizard at once; a reload before that opens at the language step', async () => {
    const page = await openFirstStart();
    await page.getByTestId('terms-agree-btn').click();
    await onStep(page, 'language');
    await page.getByTestId('lang-de').click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await onStep(page, 'welcome');

    await page.reload();
    await onStep(page, 'language');
    expect(await dots(page)).toBe(6);
    expect(await page.getByTestId('lang-de').getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByTestId('lang-en').getAttribute('aria-pressed')).toBe('false');

    await page.getByRole('button', { name: 'Continue' }).click();
    await onStep(page, 'welcome');
    await page.getByRole('button', { name: 'Skip setup' }).click();
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await stored(page, 'kestrune:wizard_completed')).toBe('true');
    expect(await stored(page, 'kestrune:locale')).toBe('de');
    // Skipping writes no name: the one stored, if any, is the dashboard's from the configuration.
    const configured = (await sidecarRequest('GET', '/api/config')).userName;
    const name = await stored(page, 'kestrune:userName');
    expect(name === null || name === titleCase(firstWord(String(configured ?? '')))).toBe(true);
  });
});
