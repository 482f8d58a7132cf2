import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LearningWindowRoot } from './LearningWindowRoot';
import { MainPage } from './MainPage';
import { installConsoleHooks, isLearningWindow } from './pageBoot';
import { splashShownKey } from './SplashScreen';
import { showToast } from './toasts';

afterEach(() => {
  sessionStorage.clear();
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

  it('draws the dashboard in the main window and reports it as the first view', async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<MainPage />);

    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(fetchMock).toHaveBeenCalledWith('/api/telemetry/track', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'view_change', detail: 'dashboard' }),
    });
  });

  it('draws the dashboard when the view report cannot reach the sidecar', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    render(<MainPage />);
    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['plays the splash over it while it is due', null, true],
    ['shows no splash once it has played in this session', '1', false],
  ])('draws the dashboard and %s; toasts show', async (_case, flag, splash) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(null, { status: 204 })));
    if (flag) sessionStorage.setItem(splashShownKey, flag);
    render(<MainPage />);

    expect(await screen.findByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    expect(screen.queryByTestId('splash-screen') !== null).toBe(splash);
    act(() => showToast({ title: 'Goal complete', level: 'success' }));
    expect(screen.getByTestId('toast')).toHaveTextContent('Goal complete');
  });

  it('draws only the learning panel in the learning window, asking the sidecar for nothing', async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);

    render(<LearningWindowRoot />);

    expect(await screen.findByRole('heading', { name: 'Learning Mode' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Dashboard' })).not.toBeInTheDocument();
    expect(fetchMock).not.toHaveBeenCalled();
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
