// The built front end boots against the stand-in sidecar, served by the sidecar (browser mode)
// and as the desktop host serves it (host mode, with a fake bridge).
import type { Page, Request } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { fakeHost, hostOrigin, openSidecarPage, until } from './appPages';
import { e2eSuite } from './suite';

const suite = e2eSuite();

// The learning panel is a module of its own that the frame fetches as soon as it is drawn.
const failingPanel = "export default function LearnPanel() { throw new Error('The learning panel failed on purpose'); }";
const panelModule = '**/assets/LearnPanel-*.js';

/** The sidecar's request log, which shows what it received and how it answered. */
function sidecarReceived(line: RegExp): boolean {
  return suite.sidecar.output().split('\n').some((logged) => line.test(logged));
}

async function expectFallbackPanel(page: Page) {
  const panel = page.getByTestId('error-boundary');
  await panel.waitFor();
  expect(await panel.getByText('Something went wrong').count()).toBe(1);
  expect(await page.getByTestId('error-boundary-detail').textContent()).toBe('The learning panel failed on purpose');
  expect(await page.getByRole('button', { name: 'Reload Kestrune' }).count()).toBe(1);
}

describe('browser mode', () => {
  test('the index page names the app and links its manifest; the dashboard reports itself', async () => {
    const page = await openSidecarPage(await suite.newContext(), suite.sidecar);

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await page.title()).toBe('Kestrune');
    expect(await page.locator('html').getAttribute('lang')).toBe('en');
    expect(await page.locator('meta[name="theme-color"]').getAttribute('content')).toBe('#0a0a0f');
    expect(await page.locator('link[rel="icon"]').getAttribute('href')).toBe('/icon-192.svg');
    expect(await page.locator('link[rel="manifest"]').getAttribute('href')).toBe('/manifest.json');
    const manifest = await page.evaluate(async () => (await fetch('/manifest.json')).json());
    expect(manifest).toEqual({
      name: 'Kestrune',
      short_name: 'Kestrune',
      description: 'The AI Agent Manager',
      start_url: '/',
      display: 'standalone',
      background_color: '#0a0a0f',
      theme_color: '#6c63ff',
      orientation: 'any',
      icons: [
        { src: '/icon-192.svg', sizes: '192x192', type: 'image/svg+xml' },
        { src: '/icon-512.svg', sizes: '512x512', type: 'image/svg+xml' },
      ],
    });
    for (const icon of ['/icon-192.svg', '/icon-512.svg']) {
      const status = await page.evaluate(async (address) => (await fetch(address)).status, icon);
      expect(status, icon).toBe(200);
    }
    await until(() => sidecarReceived(/^POST \/api\/telemetry\/track 204 /));
  });

  test('?panel=learning draws only the learning window and asks the sidecar for nothing', async () => {
    const ownContext = await suite.newContext();
    const apiRequests: string[] = [];
    ownContext.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/api/')) apiRequests.push(request.url());
    });
    const page = await openSidecarPage(ownContext, suite.sidecar, '/?panel=learning');

    await page.getByTestId('learn-panel').waitFor();
    await page.waitForLoadState('networkidle');
    expect(new URL(page.url()).searchParams.get('panel')).toBe('learning');
    expect(await page.getByRole('heading', { name: 'Dashboard' }).count()).toBe(0);
    expect(await page.getByTestId('error-boundary').count()).toBe(0);
    expect(apiRequests).toEqual([]);
  });

  test('a frame module that throws shows the reload panel and the failure reaches the sidecar', async () => {
    const ownContext = await suite.newContext();
    await ownContext.route(panelModule, (route) =>
      route.fulfill({ contentType: 'text/javascript', body: failingPanel }),
    );
    const reports: Request[] = [];
    ownContext.on('request', (request) => {
      if (request.url().endsWith('/api/log-debug')) reports.push(request);
    });
    const page = await openSidecarPage(ownContext, suite.sidecar);

    await expectFallbackPanel(page);
    await until(() => reports.length > 0);
    const report = reports[0];
    expect(report?.method()).toBe('POST');
    expect(report?.postDataJSON()).toMatchObject({ error: 'The learning panel failed on purpose' });
    expect((await report?.response())?.status()).toBe(204);
    expect(sidecarReceived(/^POST \/api\/log-debug 204 /)).toBe(true);
  });

  test('a frame module that fails to load reloads the page three times a session, then waits for the button', async () => {
    const ownContext = await suite.newContext();
    await ownContext.route(panelModule, (route) => route.abort());
    let loads = 0;
    const page = await ownContext.newPage();
    page.on('load', () => {
      loads++;
    });
    const url = new URL('/', suite.sidecar.origin);
    url.searchParams.set('_dt', suite.sidecar.token);
    await page.goto(url.toString());

    const retryCount = () => page.evaluate(() => sessionStorage.getItem('kestrune:import-retry'));
    // The first load and three automatic reloads; the fourth failure leaves the panel.
    await until(() => loads === 4);
    await page.getByTestId('error-boundary').waitFor();
    expect(await retryCount()).toBe('3');

    await page.getByRole('button', { name: 'Reload Kestrune' }).click();
    await until(() => loads === 8);
    await page.getByTestId('error-boundary').waitFor();
    expect(await retryCount()).toBe('3');
  });
});

describe('host mode', () => {
  test('boots at the port-less asset origin and reaches the sidecar only through the bridge', async () => {
    const ownContext = await suite.newContext();
    const host = await fakeHost(ownContext, suite.sidecar);
    const pageRequests: string[] = [];
    ownContext.on('request', (request) => pageRequests.push(request.url()));
    const page = await host.open();

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    expect(await page.title()).toBe('Kestrune');
    const isViewReport = (call: { args: Record<string, unknown> }) => call.args.path === '/api/telemetry/track';
    await until(() => host.calls.some((call) => isViewReport(call) && call.status !== undefined));

    // The boot batch and the page's own requests all cross the bridge too.
    expect(new Set(host.calls.map((call) => call.command))).toEqual(new Set(['api_fetch', 'api_fetch_batch']));
    const reports = host.calls.filter(isViewReport);
    expect(reports).toHaveLength(1);
    const [report] = reports;
    expect(report?.args).toMatchObject({
      path: '/api/telemetry/track',
      method: 'POST',
      body: JSON.stringify({ event: 'view_change', detail: 'dashboard' }),
    });
    const headers = report?.args.headers as Record<string, string>;
    expect(Object.keys(headers).sort()).toEqual(['content-type', 'idempotency-key']);
    expect(headers['content-type']).toBe('application/json');
    // The page sends no credential: the bridge adds the token on its way to the sidecar.
    expect(report?.status).toBe(204);
    expect(pageRequests.every((address) => address.startsWith(`${hostOrigin}/`))).toBe(true);
  });

  test('a request that reaches the sidecar without the token is refused', async () => {
    const host = await fakeHost(await suite.newContext(), suite.sidecar, { addToken: false });
    const page = await host.open();

    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    await until(() => host.calls.some((call) => call.status !== undefined));
    expect(host.calls.filter((call) => call.status !== undefined).map((call) => call.status)).toContain(401);
    expect(host.calls.every((call) => call.status === undefined || call.status === 401)).toBe(true);
  });

  test('a frame module that throws reports through the bridge once, its 204 answer ending the call', async () => {
    const ownContext = await suite.newContext();
    const host = await fakeHost(ownContext, suite.sidecar);
    // Routes registered later take precedence over the host's file serving.
    await ownContext.route(`${hostOrigin}/assets/LearnPanel-*.js`, (route) =>
      route.fulfill({ contentType: 'text/javascript', body: failingPanel }),
    );
    const page = await host.open();

    await expectFallbackPanel(page);
    const isReport = (call: { args: Record<string, unknown> }) => call.args.path === '/api/log-debug';
    await until(() => host.calls.some((call) => isReport(call) && call.status !== undefined));
    const reports = host.calls.filter(isReport);
    expect(reports).toHaveLength(1);
    expect(reports[0]?.status).toBe(204);
    expect(JSON.parse(String(reports[0]?.args.body))).toMatchObject({ error: 'The learning panel failed on purpose' });
  });
});
