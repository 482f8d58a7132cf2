// The status rail in chromium, inside a stand-in host: the pool's load as the sidecar's runner counts it,
// the sidecar-restart notice on the page's own clock, the rail's absence on the 3-D floor, and
// how the rail looks at a wide and at a narrow window.
import path from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { fakeHost, requestSidecarJson } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();

beforeAll(async () => {
  // The pool counts the runs under way: two goals whose design writer is an agent that waits.
  const agent = await sidecarJson('POST', '/api/agents/custom', {
    displayName: 'Waiting writer',
    command: '/bin/sh',
    argsTemplate: ['-c', 'sleep 120', '{{prompt}}'],
    outputFormat: 'text',
  });
  const profiles = await sidecarJson('GET', '/api/profiles');
  const profile = (profiles.data as Array<Record<string, unknown>>).find((entry) => entry.is_default);
  await sidecarJson('PATCH', `/api/profiles/${encodeURIComponent(String(profile?.id))}`, { specAgent: agent.id });
  await startGoal('Write the parser');
  await startGoal('Check the parser');
  // Tasks marked running by hand count in the adapters' usage, not in the pool: no agent runs them.
  await runTask('Review the parser', 'claude');
  await runTask('Test the parser', 'codex');
});

const sidecarJson = (method: string, pathname: string, body?: unknown) =>
  requestSidecarJson(suite.sidecar, method, pathname, body);

async function runTask(title: string, assignedAdapter: string): Promise<void> {
  const task = await sidecarJson('POST', '/api/tasks', { title, assignedAdapter });
  await sidecarJson('PATCH', `/api/tasks/${encodeURIComponent(String(task.id))}`, { status: 'running' });
}

async function startGoal(title: string): Promise<void> {
  const goal = await sidecarJson('POST', '/api/goals', { title });
  await sidecarJson('POST', `/api/goals/${encodeURIComponent(String(goal.id))}/start`, {});
}

/** The frame inside the stand-in host, once the dashboard shows; `clock` freezes the page's timers. */
async function openFrame(options: { width?: number; clock?: boolean } = {}): Promise<Page> {
  const context = await suite.newContext({ context: { viewport: { width: options.width ?? 1280, height: 800 } } });
  // The splash has played in this session, so the frame shows at once.
  await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
  if (options.clock) await context.clock.install();
  const host = await fakeHost(context, suite.sidecar);
  const page = await host.open();
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  await page.getByTestId('status-rail').waitFor();
  return page;
}

const fire = (page: Page, name: string, detail: unknown) =>
  page.evaluate(([eventName, eventDetail]) => window.dispatchEvent(new CustomEvent(String(eventName), { detail: eventDetail })), [
    name,
    detail,
  ]);

describe('the status rail', () => {
  test("shows the sidecar's pool load", async () => {
    const page = await openFrame();
    await page.getByTestId('status-rail').getByText('2/5', { exact: true }).waitFor();
  });

  test('shows a sidecar restart for five seconds of page time', async () => {
    const page = await openFrame({ clock: true });
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);

    await fire(page, 'kestrune:sidecar-restart', { attempt: 1, backoffMs: 1000 });
    const notice = page.getByTestId('sidecar-restart-indicator');
    await notice.waitFor();
    expect(await notice.textContent()).toBe('Reconnecting (1)');
    expect(await notice.getAttribute('title')).toBe('Reconnecting to agent server (attempt 1)');

    await page.clock.runFor(4999);
    expect(await notice.isVisible()).toBe(true);
    await page.clock.runFor(1);
    await notice.waitFor({ state: 'detached' });
  });

  test('is not drawn on the 3-D floor and comes back after it', async () => {
    const page = await openFrame();
    await fire(page, 'kestrune:navigate', 'floor3d');
    await page.getByTestId('sidebar').waitFor({ state: 'detached' });
    expect(await page.getByTestId('status-rail').count()).toBe(0);
    await fire(page, 'kestrune:navigate', 'dashboard');
    await page.getByTestId('status-rail').waitFor();
  });

  test.each([1280, 600])('at %i px', async (width) => {
    const page = await openFrame({ width });
    const rail = page.getByTestId('status-rail');
    await rail.getByText('2/5', { exact: true }).waitFor();
    await page.getByTestId('cli-usage-chip').waitFor();
    // A minimised running mission and a restart under way, so that most chips are drawn.
    await page.evaluate(() => {
      interface Missions {
        createTabForRunningMission: (missionId: string, adapter: string, mode: string) => void;
        minimizeMission: () => void;
      }
      const missions = (window as unknown as { useMissionStore: { getState: () => Missions } }).useMissionStore;
      missions.getState().createTabForRunningMission('m1', 'claude', 'standard');
      missions.getState().minimizeMission();
    });
    await fire(page, 'kestrune:sidecar-restart', { attempt: 2, backoffMs: 2000 });
    await page.getByTestId('sidecar-restart-indicator').waitFor({ state: 'attached' });
    await page.evaluate(() => document.fonts.ready);

    const box = await rail.boundingBox();
    expect(box?.height).toBe(32);
    expect(Math.round((box?.y ?? 0) + (box?.height ?? 0))).toBe(800);
    const secondary = page.locator('.status-rail-secondary');
    expect(await secondary.isVisible()).toBe(width > 768);
    // Narrow windows make controls touch-sized; the rail's own chips must still fit in the rail.
    const outside = await rail.evaluate((element) => {
      const bounds = element.getBoundingClientRect();
      return [...element.querySelectorAll('[role="button"]')].flatMap((control) => {
        const box = control.getBoundingClientRect();
        return box.height > 0 && (box.top < bounds.top || box.bottom > bounds.bottom) ? [control.textContent] : [];
      });
    });
    expect(outside).toEqual([]);
    await page.screenshot({ path: path.join(suite.screenshotDir, `status-rail-${width}.png`) });
    await rail.screenshot({ path: path.join(suite.screenshotDir, `status-rail-${width}-strip.png`) });
  });
});
