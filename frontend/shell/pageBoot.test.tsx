import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { LearningWindowRoot } from './LearningWindowRoot';
import { installConsoleHooks, isLearningWindow, startPage } from './pageBoot';
import { wizardCompletedKey } from './pageEvents';
import { knownSettings, resetServerStore } from './serverStore';
import { splashShownKey } from './SplashScreen';
import { FakeSocket, installFakeSocket } from './testSocket';
import { showToast } from './toasts';

beforeEach(() => {
  resetServerStore();
  installFakeSocket();
  localStorage.setItem(wizardCompletedKey, 'true');
});

afterEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('page boot', () => {
  it.each([
    ['?panel=learning', true],
    ['?x=1&panel=learning', true],
    ['?panel=Learning', false],
    ['?panel=', false],
    ['', false],
  ])('the query %j opens the learning window: %s', (search, learning) => {
    expect(isLearningWindow(search)).toBe(learning);
  });

  // Lazy modules and the settings request can take a while on a loaded machine.
  const busyMachineWaitMs = 5000;

  /** Answers the page's requests by path: the settings as given, everything else 204. */
  function sidecarAnswering(settings: unknown) {
    const fetchMock = vi.fn(async (input: string | URL | Request, _init?: RequestInit) =>
      String(input) === '/api/config'
        ? new Response(JSON.stringify(settings), { status: 200 })
        : new Response(null, { status: 204 }),
    );
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }
  const tracked = (fetchMock: ReturnType<typeof sidecarAnswering>) =>
    fetchMock.mock.calls.filter(([path]) => path === '/api/telemetry/track');

  it('draws the dashboard in the main window and reports it as the first view', async () => {
    const fetchMock = sidecarAnswering({ telemetry: true });

    render(<App />);

    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    await vi.waitFor(() => expect(tracked(fetchMock)).toHaveLength(1), { timeout: busyMachineWaitMs });
    expect(tracked(fetchMock)[0]).toEqual([
      '/api/telemetry/track',
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ event: 'view_change', detail: 'dashboard' }),
      },
    ]);
   }, busyMachineWaitMs * 2);

  it('reports no view while the user has telemetry switched off', async () => {
    const fetchMock = sidecarAnswering({ telemetry: false });
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledWith('/api/config', {}), { timeout: busyMachineWaitMs });
    expect((await knownSettings())?.telemetry).toBe(false);
    await Promise.resolve();
    expect(tracked(fetchMock)).toEqual([]);
  }, busyMachineWaitMs * 2);

  it('draws the dashboard when the sidecar cannot be reached', async () => {
    const fetchMock = vi.fn(async (_input: string | URL | Request, _init?: RequestInit) =>
      Promise.reject(new TypeError('Failed to fetch')),
    );
    vi.stubGlobal('fetch', fetchMock);
    render(<App />);
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(tracked(fetchMock as never)).toEqual([]);
  });

  it('opens the live event stream at its own address in the main window', async () => {
    sidecarAnswering({});
    render(<App />);
    await screen.findByRole('heading', { name: 'Dashboard' });
    expect(FakeSocket.made.map((socket) => socket.url)).toEqual([`ws://${window.location.host}/ws`]);
  });

  it.each([
    ['plays the splash over it while it is due', null, true],
    ['shows no splash once it has played in this session', '1', false],
  ])('draws the dashboard and %s; toasts show', async (_case, flag, splash) => {
    sidecarAnswering({});
    if (flag) sessionStorage.setItem(splashShownKey, flag);
    render(<App />);

    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(screen.queryByTestId('splash-screen') !== null).toBe(splash);
    act(() => showToast({ title: 'Goal complete', level: 'success' }));
    expect(screen.getByTestId('toast')).toHaveTextContent('Goal complete');
  });

  it('draws only the learning panel in the learning window, asking the sidecar for nothing', async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<LearningWindowRoot />);

    expect(await screen.findByTestId('learn-panel')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Dashboard' })).not.toBeInTheDocument();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(FakeSocket.made.map((socket) => socket.url)).toEqual([`ws://${window.location.host}/ws`]);
  });

  it('logs errors and rejections that no boundary sees, tagged', () => {
    const target = new EventTarget() as Window;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    installConsoleHooks(target);
    const failure = new Error('timer failed');

    target.dispatchEvent(new ErrorEvent('error', { error: failure, message: 'timer failed' }));
    target.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: 'no answer' });
    target.dispatchEvent(rejection);

    expect(logged.mock.calls).toEqual([
      ['[kestrune:error]', failure],
      ['[kestrune:error]', 'Script error.'],
      ['[kestrune:unhandled]', 'no answer'],
    ]);
  });
});

describe('startPage', () => {
  // A window at the given address: an event target with a location.
  const windowAt = (href: string) => Object.assign(new EventTarget(), { location: new URL(href) }) as unknown as Window;

  it.each([
    ['http://127.0.0.1:4000/', true],
    ['http://localhost:5173/', true],
    ['http://asset.localhost/index.html', true],
    ['asset://localhost/index.html', false],
  ])('at %s starts at once: %s', (href, atOnce) => {
    const start = vi.fn();
    startPage(windowAt(href), start);
    expect(start).toHaveBeenCalledTimes(atOnce ? 1 : 0);
  });

  it('starts a page of the host scheme once the host says it keeps it, and only once', () => {
    const target = windowAt('asset://localhost/index.html');
    const start = vi.fn();
    startPage(target, start);
    target.dispatchEvent(new Event('kestrune:first-page-kept'));
    target.dispatchEvent(new Event('kestrune:first-page-kept'));
    expect(start).toHaveBeenCalledTimes(1);
  });
});
