// The mission bar in chromium against the stand-in with the demo agent, two fake agent CLIs on
// its PATH: a mission composed, streamed and carried further; a failed one retried on the other
// agent; a slow one stopped; a running one minimised and restored; a picture sent with one.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openSidecarPage, requestSidecarJson, until } from './appPages';
import { e2eSuite } from './suite';

let binFolder = '';

beforeAll(() => {
  // Found on the PATH they make an agent installed; the demo agent runs in their place.
  binFolder = mkdtempSync(path.join(tmpdir(), 'kestrune-clis-'));
  for (const name of ['claude', 'codex']) {
    writeFileSync(path.join(binFolder, name), '#!/bin/sh\nexit 0\n');
    chmodSync(path.join(binFolder, name), 0o755);
  }
});

afterAll(() => rmSync(binFolder, { recursive: true, force: true }));

// A pace on each line of the demo agent, so a run can be watched (and stopped) as it goes.
const suite = e2eSuite({
  sidecarEnv: () => ({ PATH: `${binFolder}:${process.env.PATH ?? ''}`, KESTRUNE_DEMO_AGENT_PACE_MS: '250' }),
});

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

/** Missions of earlier tests still running would open tabs of their own when the page starts. */
async function noMissionRunning(): Promise<void> {
  await until(async () => (await sidecarJson('GET', '/api/missions?status=running')).total === 0);
}

/** The runs whose end the live stream has brought the page: their ids, as the frames come in. */
function runEndsHeard(context: BrowserContext): string[] {
  const ended: string[] = [];
  context.on('page', (page) =>
    page.on('websocket', (socket) =>
      socket.on('framereceived', ({ payload }) => {
        let event: { type?: string; runId?: string } = {};
        try {
          event = JSON.parse(String(payload)) as typeof event;
        } catch {
          return;
        }
        if ((event.type === 'agent:complete' || event.type === 'agent:error') && event.runId) ended.push(event.runId);
      }),
    ),
  );
  return ended;
}

async function framePage(permissions: string[] = [], onContext?: (context: BrowserContext) => void): Promise<Page> {
  await noMissionRunning();
  const context = await suite.newContext({ context: { viewport: { width: 1280, height: 860 } } });
  onContext?.(context);
  if (permissions.length > 0) await context.grantPermissions(permissions, { origin: suite.sidecar.origin });
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  const page = await openSidecarPage(context, suite.sidecar);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.waitForLoadState('networkidle');
  return page;
}

function requestsTo(page: Page, method: string, pattern: RegExp): Request[] {
  const seen: Request[] = [];
  page.on('request', (request) => {
    if (request.method() === method && pattern.test(new URL(request.url()).pathname)) seen.push(request);
  });
  return seen;
}

async function openBar(page: Page) {
  await page.keyboard.press('Control+m');
  const input = page.getByTestId('mission-intent-input');
  await input.waitFor();
  await until(async () => (await input.evaluate((element) => element === document.activeElement)) === true);
  return input;
}

describe('a mission on the demo agent', () => {
  test('streams, completes with its result, and is copied, saved, planned, promoted and followed up', async () => {
    const page = await framePage(['clipboard-read', 'clipboard-write']);
    const classified = requestsTo(page, 'POST', /^\/api\/missions\/classify$/);
    const promoted = requestsTo(page, 'POST', /\/promote$/);
    const input = await openBar(page);
    const intent = 'Explain how the build is laid out';
    // One change of the text, so a slow machine's gaps between keys cannot count as pauses.
    await input.fill(intent);
    await until(() => classified.length > 0);
    await page.waitForTimeout(400);
    expect(classified).toHaveLength(1);
    expect(classified[0]!.postDataJSON()).toEqual({ intent });
    await page.screenshot({ path: path.join(suite.screenshotDir, 'mission-composer.png') });

    await page.getByTestId('mission-kestrune-btn').click();
    const running = page.getByTestId('mission-running-panel');
    await running.getByText('Step 1: Reading the request.').waitFor();
    await until(async () => !/^0 tokens$/.test((await page.getByTestId('mission-token-chip').textContent()) ?? ''));
    await page.screenshot({ path: path.join(suite.screenshotDir, 'mission-running.png') });

    const result = page.getByTestId('mission-result-panel');
    await result.waitFor({ timeout: 20_000 });
    await page.getByRole('dialog', { name: 'Mission complete' }).waitFor();
    await result.getByRole('heading', { name: `Result: ${intent}` }).waitFor();
    await result.getByTestId('mission-key-findings').getByText('Key findings', { exact: true }).waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'mission-result.png') });

    await result.getByRole('button', { name: 'Copy MD' }).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied.startsWith(`# ${intent}\n\n## Result: ${intent}`)).toBe(true);

    await result.getByRole('button', { name: 'Save' }).click();
    await result.getByRole('button', { name: 'Saved' }).waitFor();
    await result.getByRole('button', { name: 'Create Plan' }).click();
    await result.getByText('Plan created').waitFor();
    const promote = result.getByRole('button', { name: 'Promote to Goal' });
    await promote.evaluate((button) => {
      (button as HTMLButtonElement).click();
      (button as HTMLButtonElement).click();
    });
    await result.getByText('Promoted').waitFor();
    expect(promoted).toHaveLength(1);
    const missions = (await sidecarJson('GET', '/api/missions?status=complete')).data as Array<Record<string, unknown>>;
    const done = missions.find((mission) => mission.intent === intent)!;
    expect(done.mission_file_path).toEqual(expect.stringContaining(String(done.id)));
    expect(done.promoted_to_goal_id).toEqual(expect.any(String));

    await result.getByRole('button', { name: 'Follow up' }).click();
    await page.getByTestId('mission-bar').waitFor();
    expect(await input.inputValue()).toBe('');
    await page.getByTestId('mission-advanced-toggle').click();
    await page.getByText('Inherit', { exact: true }).waitFor();
    await page.getByText('Auto', { exact: true }).click();
    expect(await page.getByTestId('mission-adapter-button').getAttribute('data-selected-adapter')).toBe(String(done.assigned_adapter));
  });

  test('a blank intent cannot run and is not classified', async () => {
    const page = await framePage();
    const classified = requestsTo(page, 'POST', /^\/api\/missions\/classify$/);
    const input = await openBar(page);
    await input.fill('    ');
    await page.waitForTimeout(400);
    expect(classified).toHaveLength(0);
    expect(await page.getByTestId('mission-kestrune-btn').isDisabled()).toBe(true);
  });
});

describe('a mission that does not finish', () => {
  test('a failed one is retried on the other agent', async () => {
    const page = await framePage();
    const launches = requestsTo(page, 'POST', /^\/api\/missions$/);
    const input = await openBar(page);
    await input.fill('Break this demo:fail');
    await input.press('Enter');
    await page.getByRole('dialog', { name: 'Mission failed' }).waitFor({ timeout: 20_000 });
    await page.getByText('The agent exited with status 1.').waitFor();
    await page.screenshot({ path: path.join(suite.screenshotDir, 'mission-failed.png') });
    const first = launches.length;
    await page.getByRole('button', { name: 'Try with codex' }).click();
    await until(() => launches.length === first + 1);
    expect(launches.at(-1)!.postDataJSON()).toEqual({
      intent: 'Break this demo:fail',
      mode: 'standard',
      contextInherit: false,
      sandboxWrite: false,
      adapter: 'codex',
    });
    // Only the demo agent runs here, so the retry's record names it, and its transcript the CLI it stood in for.
    const retried = (await launches.at(-1)!.response())!;
    const answer = (await retried.json()) as Record<string, unknown>;
    expect(answer.assignedAdapter).toBe('demo');
    await until(async () => {
      const transcript = (await sidecarJson('GET', `/api/agents/${String(answer.id)}/transcript`)).data as Array<Record<string, unknown>>;
      return /the demo agent runs in place of codex\.$/.test(String(transcript[0]?.content));
    });
  });

  test('a slow one is stopped, and its run ends', async () => {
    let ended: string[] = [];
    const page = await framePage([], (context) => {
      ended = runEndsHeard(context);
    });
    const input = await openBar(page);
    await input.fill('Take your time over this');
    await input.press('Enter');
    await page.getByTestId('mission-running-panel').getByText('Step 1: Reading the request.').waitFor();
    // The output grows under the buttons, so they are pressed where they stand.
    await page.getByRole('button', { name: 'Stop' }).dispatchEvent('click');
    await page.getByTestId('mission-error-message').getByText('Mission stopped by user').waitFor();
    let stoppedId = '';
    await until(async () => {
      const missions = (await sidecarJson('GET', '/api/missions')).data as Array<Record<string, unknown>>;
      stoppedId = String(missions.find((mission) => mission.intent === 'Take your time over this' && mission.status === 'stopped')?.id ?? '');
      return stoppedId !== '';
    });
    // The stop held: the tab still says so once the run's own end has reached the page and been drawn.
    await until(() => ended.includes(stoppedId));
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    expect(await page.getByTestId('mission-error-message').textContent()).toBe('Mission stopped by user');
  });

  test('a running one is minimised and the rail brings it back', async () => {
    const page = await framePage();
    const input = await openBar(page);
    await input.fill('Keep going in the background');
    await input.press('Enter');
    await page.getByTestId('mission-running-panel').waitFor();
    await page.getByRole('button', { name: 'Minimize' }).dispatchEvent('click');
    await page.getByTestId('mission-running-panel').waitFor({ state: 'detached' });
    const indicator = page.getByRole('button', { name: 'Mission running...' });
    await indicator.click();
    await page.getByTestId('mission-running-panel').waitFor();
    await page.getByTestId('mission-result-panel').waitFor({ timeout: 20_000 });
  });
});

describe('a mission with a picture', () => {
  test('goes as a multipart form with the payload and the image', async () => {
    const page = await framePage();
    // The form as the page hands it to fetch: playwright does not show a multipart body.
    await page.evaluate(() => {
      const sent: Array<Array<[string, string]>> = [];
      (window as unknown as { missionForms: typeof sent }).missionForms = sent;
      const original = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (init?.body instanceof FormData) {
          sent.push(
            Array.from(init.body.entries()).map(([name, value]) => [name, typeof value === 'string' ? value : value.type]),
          );
        }
        return original(input, init);
      };
    });
    const png = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 4;
      canvas.height = 4;
      canvas.getContext('2d')!.fillRect(0, 0, 2, 2);
      return canvas.toDataURL('image/png').split(',')[1]!;
    });
    const launches = requestsTo(page, 'POST', /^\/api\/missions$/);
    const input = await openBar(page);
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('mission-attach-image-btn').click();
    await (await chooser).setFiles({ name: 'sketch.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await page.getByRole('img', { name: 'sketch.png' }).waitFor();
    await page.getByTestId('mission-attach-image-btn').getByText('1').waitFor();
    await input.fill('Describe this sketch');
    await input.press('Enter');
    await page.getByTestId('mission-running-panel').waitFor();
    expect(launches.at(-1)!.headers()['content-type']).toMatch(/^multipart\/form-data/);
    const forms = await page.evaluate(() => (window as unknown as { missionForms: Array<Array<[string, string]>> }).missionForms);
    expect(forms).toHaveLength(1);
    const [payload, image] = forms[0]!;
    expect(payload![0]).toBe('payload');
    expect(JSON.parse(payload![1])).toMatchObject({ intent: 'Describe this sketch', autoModel: true });
    expect(image).toEqual(['images', 'image/jpeg']);
    await page.getByTestId('mission-result-panel').waitFor({ timeout: 20_000 });
  });
});
