// How the built page looks and behaves in chromium: the splash, the global stylesheet at the
// window widths its rules switch at, the bundled type faces, and that nothing leaves loopback.
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { theme } from '../shell/theme';
import { newAppContext, openSidecarPage } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();
const requested: string[] = [];

async function freshContext(): Promise<BrowserContext> {
  const context = await suite.newContext();
  context.on('request', (request) => requested.push(request.url()));
  return context;
}

/** A context whose page timers stand still until the test moves them. */
async function pausedClockContext(): Promise<BrowserContext> {
  const paused = await freshContext();
  const start = Date.now();
  await paused.clock.install({ time: start });
  await paused.clock.pauseAt(start + 1000);
  return paused;
}

// Records which test-id'd element each click reached, in the page.
async function recordClicks(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const reached: string[] = [];
    (window as unknown as { __reached: string[] }).__reached = reached;
    document.addEventListener(
      'click',
      (event) => {
        const target = event.target instanceof Element ? event.target.closest('[data-testid]') : null;
        reached.push(target?.getAttribute('data-testid') ?? 'none');
      },
      true,
    );
  });
  return () => page.evaluate(() => (window as unknown as { __reached: string[] }).__reached);
}

const splashFlag = (page: Page) => page.evaluate(() => sessionStorage.getItem('kestrune:splash_shown'));

describe('splash screen', () => {
  test('blocks clicks until 1200 ms, ends at 1800 ms and plays once per session', async () => {
    const ownContext = await pausedClockContext();
    const page = await openSidecarPage(ownContext, suite.sidecar);
    const splash = page.getByTestId('splash-screen');
    await splash.waitFor();
    const reached = await recordClicks(page);

    await page.clock.runFor(1199);
    // The view's own reveal waits on page timers too.
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    // A corner of the dashboard's main pane, in its inset clear of the greeting, the composer and the goals.
    const pane = (await page.getByTestId('dashboard-main').boundingBox())!;
    const [x, y] = [pane.x + 12, pane.y + 12];
    await page.mouse.click(x, y);
    await page.clock.runFor(1);
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('[data-testid="splash-screen"]')!).pointerEvents === 'none',
    );
    await page.mouse.click(x, y);
    expect(await reached()).toEqual(['splash-screen', 'dashboard-main']);
    expect(await splashFlag(page)).toBeNull();

    await page.clock.runFor(600);
    await splash.waitFor({ state: 'detached' });
    expect(await splashFlag(page)).toBe('1');

    await page.reload();
    // The reloaded page sets its timers only once its modules have run: step the clock until the view shows.
    const dashboard = page.getByRole('heading', { name: 'Dashboard' });
    for (let step = 0; step < 100 && !(await dashboard.isVisible()); step++) await page.clock.runFor(100);
    await dashboard.waitFor();
    expect(await splash.count()).toBe(0);

    // A new browser session plays it again; its clock stands still, so a slow page cannot have
    // ended the splash before it is looked for.
    const again = await openSidecarPage(await pausedClockContext(), suite.sidecar);
    await again.getByTestId('splash-screen').waitFor();
  });

  test('a reload before 1800 ms leaves no flag, so the splash plays again', async () => {
    const ownContext = await pausedClockContext();
    const page = await openSidecarPage(ownContext, suite.sidecar);
    await page.getByTestId('splash-screen').waitFor();
    await page.clock.runFor(1500);
    await page.reload();
    await page.getByTestId('splash-screen').waitFor();
    expect(await splashFlag(page)).toBeNull();
  });
});

describe('look at each width', () => {
  test.each([1280, 768, 480])('at %i px the splash settles, then the page shows', async (width) => {
    const ownContext = await pausedClockContext();
    const page = await openSidecarPage(ownContext, suite.sidecar);
    await page.setViewportSize({ width, height: 800 });
    await page.getByTestId('splash-screen').waitFor();
    await page.evaluate(() => document.fonts.ready);
    // The entry animations run on the document's own timeline, not on the paused page timers.
    await page.waitForFunction(() =>
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSAnimation && animation.animationName.startsWith('splash-'))
        .every((animation) => animation.playState === 'finished'),
    );
    const opacities = await page
      .locator('.splash-path, .splash-wordmark, .splash-subtitle, .splash-logo-container')
      .evaluateAll((parts) => parts.map((part) => getComputedStyle(part).opacity));
    expect(opacities).toEqual(Array(10).fill('1'));
    await page.screenshot({ path: path.join(suite.screenshotDir, `look-${width}-splash.png`) });

    await page.clock.runFor(1800);
    await page.getByTestId('splash-screen').waitFor({ state: 'detached' });
    await page.screenshot({ path: path.join(suite.screenshotDir, `look-${width}-page.png`) });
  });
});

// Elements carrying the hooks the narrow-window rules act on, sized inline as the frame sizes them.
const hookFixture = `
<aside class="kestrune-sidebar" id="sidebar" style="width: 220px; min-width: 220px; padding-top: 30px; transition: width 0.2s"></aside>
<div class="kestrune-sidebar-overlay hidden" id="overlay" style="display: none"></div>
<div class="kestrune-sidebar-overlay" id="overlay-open" style="display: none"></div>
<button class="kestrune-hamburger" id="hamburger" style="display: none">menu</button>
<header class="kestrune-drag-region" id="header" data-kestrune-drag-region style="height: 38px">
  <button class="kestrune-new-goal-btn" id="new-goal" style="padding: 6px 14px; font-size: 11px">New Goal</button>
</header>
<div class="kestrune-status-rail" id="rail" style="height: 32px; padding: 0px 12px; font-size: 11px">
  <div class="status-rail-primary" id="primary" style="display: flex; gap: 12px">
    <span id="chip-1">1</span><span id="chip-2">2</span><span id="chip-3">3</span><div id="chip-4">4</div><span id="chip-5">5</span>
  </div>
  <div class="status-rail-secondary" id="secondary">more</div>
</div>
<div data-modal-open style="position: fixed; inset: 0; display: flex; align-items: center; justify-content: center">
  <div id="panel" style="width: 480px; height: 300px; border-radius: 12px; margin: 10px"></div>
</div>
<div data-modal-open style="position: fixed; inset: 0; display: flex; align-items: center; justify-content: center">
  <div id="drag-child" data-kestrune-drag-region style="width: 100px; height: 20px; border-radius: 4px"></div>
</div>
<div id="padding-24" style="padding: 24px"></div>
<div id="padding-24-16" style="padding: 24px 16px"></div>
<div id="padding-top-24" style="padding-top: 24px"></div>
<div id="wide" style="max-width: 2000px"></div>
<div role="switch" id="switch" style="width: 20px; height: 12px"></div>
`;

type Expectation = [id: string, property: string, value: string];

const wide: Expectation[] = [
  ['sidebar', 'position', 'static'],
  ['sidebar', 'width', '220px'],
  ['overlay-open', 'display', 'none'],
  ['hamburger', 'display', 'none'],
  ['header', 'height', '38px'],
  ['secondary', 'display', 'block'],
  ['chip-5', 'display', 'block'],
  ['panel', 'width', '480px'],
  ['panel', 'border-top-left-radius', '12px'],
  ['switch', 'min-height', '0px'],
  ['padding-24', 'padding-top', '24px'],
];
const narrow: Expectation[] = [
  ['sidebar', 'position', 'fixed'],
  ['sidebar', 'padding-top', '0px'],
  ['sidebar', 'z-index', '1000'],
  ['sidebar', 'transition-property', 'transform'],
  ['overlay', 'display', 'none'],
  ['overlay-open', 'display', 'block'],
  ['hamburger', 'display', 'flex'],
  ['secondary', 'display', 'none'],
  ['chip-4', 'display', 'block'],
  ['chip-5', 'display', 'none'],
  ['panel', 'border-top-left-radius', '0px'],
  ['panel', 'margin-top', '0px'],
  ['drag-child', 'width', '100px'],
  ['drag-child', 'border-top-left-radius', '4px'],
  ['wide', 'max-width', '100%'],
  ['switch', 'min-height', '44px'],
  ['switch', 'min-width', '44px'],
];
// Narrow rules that the 480 px rules change again.
const narrowAbove480: Expectation[] = [
  ['sidebar', 'width', '280px'],
  ['sidebar', 'transform', 'matrix(1, 0, 0, 1, -280, 0)'],
  ['header', 'height', '44px'],
  ['rail', 'height', '32px'],
  ['new-goal', 'padding', '5px 12px'],
  ['padding-24', 'padding-top', '24px'],
];
const smallest: Expectation[] = [
  ['sidebar', 'width', '260px'],
  ['sidebar', 'min-width', '260px'],
  ['sidebar', 'transform', 'matrix(1, 0, 0, 1, -260, 0)'],
  ['header', 'height', '40px'],
  ['new-goal', 'padding', '4px 10px'],
  ['new-goal', 'font-size', '10px'],
  ['rail', 'height', '28px'],
  ['rail', 'padding', '0px 8px'],
  ['rail', 'font-size', '9px'],
  ['primary', 'column-gap', '6px'],
  ['chip-2', 'display', 'block'],
  ['chip-3', 'display', 'none'],
  ['chip-4', 'display', 'block'],
  ['padding-24', 'padding', '12px'],
  ['padding-24-16', 'padding', '12px'],
  ['padding-top-24', 'padding-top', '24px'],
];

/** Waits for running transitions, such as the sidebar's slide, to end. */
async function settled(page: Page): Promise<void> {
  await page.evaluate(async () => {
    // A transition that a newer one replaces is cancelled; the newer one is then waited for. Endless
    // animations (the dashboard greeting's drawings, pulsing dots) never finish and are left out.
    const ends = (animation: Animation) => animation.effect?.getTiming().iterations !== Infinity;
    const running = () =>
      document.getAnimations().filter((animation) => animation.playState === 'running' && ends(animation));
    for (let now = running(); now.length > 0; now = running()) {
      await Promise.all(now.map((animation) => animation.finished.catch(() => undefined)));
    }
  });
}

async function computed(page: Page, expectations: Expectation[]): Promise<Expectation[]> {
  return page.evaluate(
    (wanted) =>
      wanted.map(([id, property]) => {
        const element = document.getElementById(id);
        return [id, property, element ? getComputedStyle(element).getPropertyValue(property) : 'missing'];
      }) as Expectation[],
    expectations,
  );
}

describe('global stylesheet', () => {
  let page: Page;

  beforeAll(async () => {
    // One page for the whole table, so it stays outside the per-test context.
    const ownContext = await newAppContext(suite.browser);
    ownContext.on('request', (request) => requested.push(request.url()));
    page = await openSidecarPage(ownContext, suite.sidecar);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.evaluate((fixture) => {
      const holder = document.createElement('div');
      holder.id = 'hooks';
      holder.innerHTML = fixture;
      document.body.append(holder);
    }, hookFixture);
  });

  afterAll(async () => {
    await page.context().close();
  });

  test.each<[number, Expectation[]]>([
    [1280, wide],
    [769, wide],
    [768, [...narrow, ...narrowAbove480, ['chip-3', 'display', 'block'], ['panel', 'width', '768px']]],
    [600, [...narrow, ...narrowAbove480, ['chip-3', 'display', 'block'], ['panel', 'width', '600px']]],
    [480, [...narrow, ...smallest, ['panel', 'width', '480px']]],
  ])('at %i px', async (width, expectations) => {
    await page.setViewportSize({ width, height: 700 });
    await settled(page);
    expect(await computed(page, expectations)).toEqual(expectations);
  });

  test('the sliding sidebar and its overlay open by class', async () => {
    await page.setViewportSize({ width: 768, height: 700 });
    await page.evaluate(() => {
      document.getElementById('sidebar')?.classList.add('mobile-open');
      document.getElementById('overlay')?.classList.remove('hidden');
    });
    await settled(page);
    expect(
      await computed(page, [
        ['overlay', 'display', ''],
        ['sidebar', 'transform', ''],
        ['sidebar', 'box-shadow', ''],
      ]),
    ).toEqual([
      ['overlay', 'display', 'block'],
      ['sidebar', 'transform', 'matrix(1, 0, 0, 1, 0, 0)'],
      ['sidebar', 'box-shadow', 'rgba(0, 0, 0, 0.5) 4px 0px 24px 0px'],
    ]);
    await page.setViewportSize({ width: 769, height: 700 });
    expect(await computed(page, [['overlay', 'display', ''], ['sidebar', 'position', '']])).toEqual([
      ['overlay', 'display', 'none'],
      ['sidebar', 'position', 'static'],
    ]);
  });

  test('declares the theme colours as custom properties and the shared keyframes', async () => {
    const properties: Array<[string, string]> = [
      ['--bg', theme.bg],
      ['--surface', theme.surface],
      ['--surface-hover', theme.surfaceHover],
      ['--border', theme.border],
      ['--border-hover', theme.borderHover],
      ['--accent', theme.accent],
      ['--accent-dim', theme.accentDim],
      ['--text', theme.text],
      ['--text-muted', theme.textMuted],
      ['--text-dim', theme.textDim],
      ['--claude', theme.claude],
      ['--success', theme.success],
      ['--error', theme.error],
    ];
    const declared = await page.evaluate(
      (names) => names.map((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim()),
      properties.map(([name]) => name),
    );
    expect(declared.map((value) => value.toUpperCase())).toEqual(properties.map(([, value]) => value));

    const keyframes = await page.evaluate(() =>
      [...document.styleSheets].flatMap((sheet) =>
        [...sheet.cssRules].filter((rule) => rule instanceof CSSKeyframesRule).map((rule) => (rule as CSSKeyframesRule).name),
      ),
    );
    expect(keyframes).toEqual(expect.arrayContaining(['spin', 'scan', 'pulse', 'breathe', 'shimmer']));
  });

  test('fields show focus by a muted border only; selected text sits on the accent', async () => {
    await page.setViewportSize({ width: 1280, height: 700 });
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'field';
      field.style.cssText = 'border: 1px solid rgb(255, 0, 0); outline: 2px solid rgb(255, 0, 0); box-shadow: 0 0 4px red';
      document.getElementById('hooks')?.append(field);
    });
    await page.locator('#field').focus();
    const focused = await computed(page, [
      ['field', 'outline-style', ''],
      ['field', 'box-shadow', ''],
      ['field', 'border-top-color', ''],
    ]);
    expect(focused.slice(0, 2)).toEqual([
      ['field', 'outline-style', 'none'],
      ['field', 'box-shadow', 'none'],
    ]);
    expect(focused[2]?.[2]).toMatch(/^(rgba\(42, 42, 62, 0\.8\)|color\(srgb 0\.16\d* 0\.16\d* 0\.24\d* \/ 0\.8\))$/);

    const selection = await page.evaluate(() => getComputedStyle(document.body, '::selection').backgroundColor);
    expect(selection).toBe('rgba(255, 184, 0, 0.25)');
  });
});

describe('type faces', () => {
  test('come with the front end: each family loads from the page\'s own origin, Geist Sans only where the system has it', async () => {
    const ownContext = await freshContext();
    const fontRequests: string[] = [];
    ownContext.on('request', (request) => {
      if (request.resourceType() === 'font') fontRequests.push(request.url());
    });
    const page = await openSidecarPage(ownContext, suite.sidecar);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    const loaded = await page.evaluate(async () => {
      const families = ['400 16px "DM Sans"', '700 16px "DM Sans"', '500 16px "JetBrains Mono"', '600 16px "Geist Sans"'];
      return Promise.all(families.map(async (font) => (await document.fonts.load(font, 'Kestrune')).length > 0));
    });
    expect(loaded).toEqual([true, true, true, false]);
    expect(fontRequests.length).toBeGreaterThan(0);
    for (const address of fontRequests) expect(new URL(address).origin).toBe(suite.sidecar.origin);
  });
});

describe('network', () => {
  test('every request of these pages went to the loopback sidecar', () => {
    expect(requested.length).toBeGreaterThan(0);
    const outside = requested.filter((address) => {
      const url = new URL(address);
      return url.protocol !== 'data:' && url.hostname !== '127.0.0.1';
    });
    expect(outside).toEqual([]);
  });
});
