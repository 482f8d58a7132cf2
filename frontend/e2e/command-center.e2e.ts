// The 3-D command center in chromium's software WebGL against the stand-in with the demo agent:
// the scene and its desks, a running run at its desk, the HUD's keys and layouts, the panels'
// polls on the page's clock, the mission prompt, a click on a desk, and going back and forth
// without piling up graphics contexts.
import type { Page, Request } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { until } from './appPages';
import { centerPages, slowCenterTestMs as slowTestMs } from './commandCenterPages';
import { e2eSuite } from './suite';

// A run lasts about seven minutes, so it is still running however slowly the scene is drawn; the
// test that watches it stops it.
const suite = e2eSuite({ sidecarEnv: () => ({ KESTRUNE_DEMO_AGENT_PACE_MS: '100', KESTRUNE_DEMO_AGENT_LINES: '4000' }) });
const { openCenter, showCenterAgain, navigate, shot, taskWithRun, taskStatus, sidecarJson } = centerPages(suite);

const pathOf = (request: Request) => {
  const url = new URL(request.url());
  return url.pathname + url.search;
};

/** The distinct colours of a picture, counted by the page from the PNG. */
async function colourCount(page: Page, png: Buffer): Promise<{ colours: number; background: number; pixels: number }> {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const drawing = canvas.getContext('2d');
    if (!drawing) throw new Error('no 2-D canvas');
    drawing.drawImage(image, 0, 0);
    const pixels = drawing.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set<number>();
    let background = 0;
    for (let at = 0; at < pixels.length; at += 4) {
      const [red, green, blue] = [pixels[at] ?? 0, pixels[at + 1] ?? 0, pixels[at + 2] ?? 0];
      colours.add((red << 16) | (green << 8) | blue);
      if (red === 0x05 && green === 0x05 && blue === 0x08) background += 1;
    }
    return { colours: colours.size, background, pixels: pixels.length / 4 };
  }, png.toString('base64'));
}

describe('the 3-D command center', () => {
  test(
    'Ctrl+3 draws the core and eight desks on standby, in many colours',
    async () => {
      const { page } = await openCenter();
      await until(async () => (await page.getByText('STANDBY', { exact: true }).count()) === 8);
      for (const label of ['SPEC', 'TEST', 'SECURITY', 'IMPLEMENT', 'FRONTEND', 'VERIFY', 'REVIEW', 'AUDIT']) {
        await page.getByTestId(`desk-title-${label === 'IMPLEMENT' ? 'implement' : label.toLowerCase()}`).getByText(label).waitFor();
      }
      expect(await page.getByTestId('hud-counts').textContent()).toBe('0 active / 0 review');
      expect(await page.getByTestId('sidebar').count()).toBe(0);
      // The scene alone, without the HUD's panels: drawn, and not one flat colour.
      await page.keyboard.press('h');
      await page.getByRole('button', { name: 'SHOW HUD (H)' }).waitFor();
      let picture = { colours: 0, background: 0, pixels: 1 };
      await until(async () => {
        picture = await colourCount(page, await page.getByTestId('command-center').locator('canvas').screenshot());
        return picture.colours > 200;
      });
      expect(picture.background).toBeLessThan(picture.pixels);
      await page.keyboard.press('h');
      await page.getByTestId('hud-pipeline').waitFor();
      await shot(page, 'empty');
    },
    slowTestMs,
  );

  test(
    'a running demo task stands at its desk and in the title bar; H, L and F change only the HUD',
    async () => {
      const { page, requests } = await openCenter();
      const taskId = await taskWithRun('Greet the user');
      try {
        await until(async () => {
          const runs = (await sidecarJson('GET', '/api/agents')).data as Array<Record<string, unknown>>;
          return runs.some((entry) => entry.taskId === taskId && entry.status === 'running');
        });
        // The view loads the runs each time it is shown.
        await showCenterAgain(page);
        await page.getByTestId('desk-status-implement').getByText('1 ACTIVE', { exact: true }).waitFor();
        await page.getByTestId('hud-counts').getByText('1 active / 0 review').waitFor();
        await page.getByTestId('hud-quick-actions').getByText('RUNNING (1)').waitFor();
        await page.getByTestId('hud-agent-activity').getByText('Greet the user').waitFor();
        await shot(page, 'running');

        await page.keyboard.press('h');
        await page.getByRole('button', { name: 'SHOW HUD (H)' }).waitFor();
        expect(await page.getByTestId('hud-pipeline').count()).toBe(0);
        await page.keyboard.press('h');
        await page.getByTestId('hud-pipeline').waitFor();

        await page.keyboard.press('l');
        await page.getByRole('button', { name: 'FULL (L)' }).waitFor();
        expect(await page.getByTestId('hud-goals').count()).toBe(0);
        expect(await page.getByTestId('hud-security').count()).toBe(0);
        await page.getByTestId('hud-pool').waitFor();
        await shot(page, 'compact');
        await page.keyboard.press('l');
        await page.getByRole('button', { name: 'COMPACT (L)' }).waitFor();

        // In a browser there is no window to make full screen; A, S and D pan instead of switching views.
        await page.keyboard.press('f');
        await page.keyboard.press('a');
        await page.keyboard.press('s');
        await page.keyboard.press('d');
        await page.keyboard.press('r');
        await page.keyboard.press('9');
        expect(await page.getByRole('button', { name: 'FULLSCREEN (F)' }).count()).toBe(1);
        expect(await page.getByTestId('command-center').count()).toBe(1);
        expect(requests.filter((request) => request.url().includes('/stop')).length).toBe(0);
      } finally {
        // Out of the way of the next tests: neither running nor waiting for a review.
        await sidecarJson('POST', `/api/tasks/${taskId}/stop`).catch(() => undefined);
        await until(async () => (await taskStatus(taskId)) !== 'running');
        await sidecarJson('PATCH', `/api/tasks/${taskId}`, { status: 'failed' }).catch(() => undefined);
      }
    },
    slowTestMs,
  );

  test(
    'the panels poll at 0, 5, 10, 15 and 30 s of page time; the compact layout stops the goals, security and performance polls',
    async () => {
      const { page, requests } = await openCenter({ clock: true });
      const count = (pathname: string) => requests.filter((request) => pathOf(request) === pathname).length;
      const polls = () => ({
        goals: count('/api/goals?limit=15'),
        pool: count('/api/pool/status'),
        security: count('/api/security/recent?limit=10'),
        performance: count('/api/performance/metrics'),
      });
      // Answers may lag behind the clock; a count that is still wrong after a while is reported.
      const expectPolls = async (expected: ReturnType<typeof polls>) => {
        const deadline = Date.now() + 20_000;
        while (JSON.stringify(polls()) !== JSON.stringify(expected) && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        expect(polls()).toEqual(expected);
      };
      // The panels mount afresh while the clock stands still, so their timers start at one known moment.
      await page.keyboard.press('h');
      await page.getByRole('button', { name: 'SHOW HUD (H)' }).waitFor();
      const before = polls();
      // Paused a little ahead: a busy page may take a while to answer.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
      await page.keyboard.press('h');
      await page.getByTestId('hud-performance').waitFor();
      const after = (goals: number, pool: number, security: number, performance: number) => ({
        goals: before.goals + goals,
        pool: before.pool + pool,
        security: before.security + security,
        performance: before.performance + performance,
      });
      await expectPolls(after(1, 1, 1, 1));
      // Five seconds at a time: a jump fires each due timer once, and the scene draws one frame
      // per jump rather than every frame of the time jumped over.
      const jump = async (seconds: number) => {
        for (let step = 0; step < seconds / 5; step++) await page.clock.fastForward(5000);
      };
      await jump(5);
      await expectPolls(after(1, 2, 1, 1));
      await jump(5);
      await expectPolls(after(2, 3, 1, 1));
      await jump(5);
      await expectPolls(after(2, 4, 2, 1));
      await jump(15);
      await expectPolls(after(4, 7, 3, 2));

      await page.keyboard.press('l');
      await page.getByRole('button', { name: 'FULL (L)' }).waitFor();
      await jump(30);
      await expectPolls(after(4, 13, 3, 2));
    },
    slowTestMs,
  );

  test(
    'M opens the prompt, whose field keeps its letters; Enter launches once and the prompt closes 800 ms after',
    async () => {
      const { page, requests } = await openCenter({ clock: true });
      const launches = () => requests.filter((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/missions');
      await page.keyboard.press('m');
      const field = page.getByPlaceholder('Describe what you want to build or research...');
      await field.waitFor();
      await expect.poll(() => field.evaluate((element) => element === document.activeElement)).toBe(true);
      await page.keyboard.type('h');
      await page.keyboard.type('1 fm');
      expect(await field.inputValue()).toBe('h1 fm');
      expect(await page.getByRole('button', { name: 'HIDE HUD (H)' }).count()).toBe(1);
      await shot(page, 'prompt');

      // Refused: the sidecar's own error, the text kept for another try.
      await field.fill('x'.repeat(100_001));
      await field.press('Enter');
      const status = page.getByTestId('mission-prompt-status');
      await status.getByText(/intent/).waitFor();
      expect(await field.inputValue()).toHaveLength(100_001);

      await field.fill('  Say hello  ');
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
      await field.press('Enter');
      await status.getByText('Mission kestruned').waitFor();
      const sent = launches();
      expect(sent.length).toBe(2);
      expect(sent[1]?.postDataJSON()).toEqual({ intent: 'Say hello' });
      await page.clock.fastForward(799);
      expect(await page.getByTestId('mission-prompt').count()).toBe(1);
      await page.clock.fastForward(1);
      await page.getByTestId('mission-prompt').waitFor({ state: 'detached' });
      await page.clock.resume();
    },
    slowTestMs,
  );

  test(
    'Escape closes the prompt, then clears the selected stage, then leaves for the dashboard',
    async () => {
      const { page } = await openCenter();
      await page.keyboard.press('1');
      await page.getByTestId('hud-stage-detail').getByText('SPEC', { exact: true }).waitFor();
      await page.getByTestId('hud-stage-detail').getByText('Awaiting kestrune').waitFor();
      expect(await page.getByTestId('hud-right-column').count()).toBe(0);
      await shot(page, 'stage');
      await page.keyboard.press('m');
      await page.getByTestId('mission-prompt').waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('mission-prompt').waitFor({ state: 'detached' });
      expect(await page.getByTestId('hud-stage-detail').count()).toBe(1);
      await page.keyboard.press('Escape');
      await page.getByTestId('hud-right-column').waitFor();
      expect(await page.getByTestId('command-center').count()).toBe(1);
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    },
    slowTestMs,
  );

  test(
    'a click on a desk where it is drawn selects its stage, and a click on its pipeline cell clears it',
    async () => {
      // The click aims at where the desk's label is drawn, which follows the scene frame by frame:
      // with fewer frames it missed its desk now and then.
      const { page } = await openCenter({ everyFrame: true });
      await page.keyboard.press('h');
      await page.getByRole('button', { name: 'SHOW HUD (H)' }).waitFor();
      const label = page.getByTestId('desk-status-implement');
      const box = await label.boundingBox();
      if (!box) throw new Error('the desk is not drawn');
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.press('h');
      await page.getByTestId('hud-stage-detail').getByText('IMPLEMENT').waitFor();
      expect(await page.getByTestId('pipeline-cell-implement').getAttribute('aria-pressed')).toBe('true');
      await page.getByTestId('pipeline-cell-implement').click();
      await page.getByTestId('hud-right-column').waitFor();
    },
    slowTestMs,
  );

  test(
    'twenty switches to the dashboard and back give back one context each and raise no warning',
    async () => {
      const { page, warnings } = await openCenter();
      const counts = async () => (await page.evaluate(() => window.__webglContexts)) ?? { made: 0, lost: 0 };
      // Each entry is left once its two contexts are made: what is counted is the contexts, and a
      // scene drawn in software takes seconds to show on a small machine.
      for (let round = 0; round < 20; round++) {
        await navigate(page, 'dashboard');
        await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
        await navigate(page, 'floor3d');
        await until(async () => (await counts()).made >= 2 * (round + 2));
      }
      await navigate(page, 'dashboard');
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
      await until(async () => {
        const { made, lost } = await counts();
        return made === lost;
      });
      // One scene and one gate test per entry into the view.
      expect((await counts()).made).toBe(42);
      expect(warnings.filter((text) => text.includes('Too many active WebGL contexts'))).toEqual([]);
    },
    slowTestMs,
  );
});
