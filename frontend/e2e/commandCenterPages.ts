// What the 3-D command center's browser tests share: the view opened on its scene, a task whose
// demo run is under way, and the sidecar's answers about it.
import path from 'node:path';
import type { BrowserContext, Page, Request } from 'playwright-core';
import { openSidecarPage, requestSidecarJson } from './appPages';
import type { E2eSuite } from './suite';

// Software WebGL on a busy two-core machine draws slowly, twenty entries into the view took from
// under one to over two and a half minutes; every wait is for a condition.
export const slowCenterTestMs = 300_000;

declare global {
  interface Window {
    __webglContexts?: { made: number; lost: number };
  }
}

/** Counts the WebGL contexts the page makes and the ones it gives back, each once. */
function countContexts(): void {
  const counts = { made: 0, lost: 0 };
  window.__webglContexts = counts;
  const made = new WeakSet<object>();
  const lost = new WeakSet<object>();
  const getContext = HTMLCanvasElement.prototype.getContext as (this: HTMLCanvasElement, type: string, options?: unknown) => unknown;
  (HTMLCanvasElement.prototype as unknown as { getContext: typeof getContext }).getContext = function (type, options) {
    const context = getContext.call(this, type, options) as WebGLRenderingContext | null;
    if (context && (type === 'webgl' || type === 'webgl2') && !made.has(context)) {
      made.add(context);
      counts.made += 1;
      const extension = context.getExtension('WEBGL_lose_context');
      if (extension) {
        const lose = extension.loseContext.bind(extension);
        extension.loseContext = () => {
          if (!lost.has(context)) {
            lost.add(context);
            counts.lost += 1;
          }
          lose();
        };
      }
    }
    return context;
  };
}

/**
 * Asks for a frame at most every 100 ms. Software WebGL draws each frame on the processors, and at
 * the display's rate the scene took them from every test running beside it; what the tests wait
 * for is drawn all the same, a few frames later.
 */
function fewerFrames(): void {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  const pending = new Map<number, { timer: number; frame?: number }>();
  let next = 1;
  window.requestAnimationFrame = (callback) => {
    const id = next++;
    const entry: { timer: number; frame?: number } = {
      timer: window.setTimeout(() => {
        entry.frame = request((time) => {
          pending.delete(id);
          callback(time);
        });
      }, 100),
    };
    pending.set(id, entry);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    const entry = pending.get(id);
    if (!entry) return;
    window.clearTimeout(entry.timer);
    if (entry.frame !== undefined) cancel(entry.frame);
    pending.delete(id);
  };
}

export interface CenterPage {
  page: Page;
  context: BrowserContext;
  requests: Request[];
  warnings: string[];
}

async function sceneShown(page: Page): Promise<void> {
  await page.getByTestId('command-center').locator('canvas').waitFor();
  await page.getByText('KESTRUNE_CORE', { exact: true }).waitFor();
}

const navigate = (page: Page, view: string) =>
  page.evaluate((id) => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: id })), view);

/** The helpers, bound to the file's own sidecar and browser. */
export function centerPages(suite: E2eSuite) {
  const sidecarJson = (method: string, pathname: string, body?: unknown) => requestSidecarJson(suite.sidecar, method, pathname, body);

  async function openCenter(options: { clock?: boolean; everyFrame?: boolean } = {}): Promise<CenterPage> {
    const context = await suite.newContext({ context: { viewport: { width: 1280, height: 800 } } });
    // The scene is made and drawn in software: on a loaded machine its first frame can take a minute.
    context.setDefaultTimeout(90_000);
    await context.addInitScript(() => sessionStorage.setItem('kestrune:splash_shown', '1'));
    await context.addInitScript(countContexts);
    // The page's clock drives its frames itself.
    if (options.clock) await context.clock.install();
    else if (!options.everyFrame) await context.addInitScript(fewerFrames);
    const page = await openSidecarPage(context, suite.sidecar);
    const requests: Request[] = [];
    const warnings: string[] = [];
    page.on('request', (request) => requests.push(request));
    page.on('console', (message) => warnings.push(message.text()));
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await page.keyboard.press('Control+3');
    await sceneShown(page);
    return { page, context, requests, warnings };
  }

  async function showCenterAgain(page: Page): Promise<void> {
    await navigate(page, 'dashboard');
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await navigate(page, 'floor3d');
    await sceneShown(page);
  }

  const shot = (page: Page, name: string) => page.screenshot({ path: path.join(suite.screenshotDir, `command-center-1280-${name}.png`) });

  /** A task whose demo run is under way (a reassignment starts it). */
  async function taskWithRun(title: string): Promise<string> {
    const taskId = String((await sidecarJson('POST', '/api/tasks', { title })).id);
    await sidecarJson('PATCH', `/api/tasks/${taskId}`, { status: 'failed' });
    await sidecarJson('POST', `/api/tasks/${taskId}/reassign`, { adapter: 'claude' });
    return taskId;
  }

  async function taskStatus(taskId: string): Promise<string> {
    return String((await sidecarJson('GET', `/api/tasks/${taskId}`)).status);
  }

  return { openCenter, showCenterAgain, navigate, shot, taskWithRun, taskStatus, sidecarJson };
}
