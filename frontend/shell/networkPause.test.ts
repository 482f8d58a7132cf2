import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type NetworkPauseHandle, startNetworkPause } from './networkPause';

let handle: NetworkPauseHandle | undefined;
const goals = [
  { id: 'g-running', status: 'running' },
  { id: 'g-done', status: 'done' },
  { id: 'g-cancelled', status: 'cancelled' },
  { id: 'g-failed', status: 'failed' },
  { id: 'g-archived', status: 'archived' },
  { id: 'g-paused', status: 'paused' },
  { id: 'g-rejected', status: 'rejected' },
  { id: 'g/review', status: 'pending_review' },
];

function pauseAnswers(failing: string[] = []) {
  const mock = vi.fn(async (input: string | URL | Request, _init?: RequestInit) => {
    const failed = failing.some((id) => String(input).includes(encodeURIComponent(id)));
    return new Response(null, { status: failed ? 500 : 204 });
  });
  vi.stubGlobal('fetch', mock);
  return mock;
}

function start(overrides: Partial<Parameters<typeof startNetworkPause>[0]> = {}) {
  const onPaused = vi.fn();
  const onBackOnline = vi.fn();
  handle = startNetworkPause({ getActiveGoals: async () => goals, onPaused, onBackOnline, ...overrides });
  return { onPaused, onBackOnline };
}

const goOffline = () => window.dispatchEvent(new Event('offline'));
const goOnline = () => window.dispatchEvent(new Event('online'));

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  handle?.stop();
  handle = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the network pause', () => {
  it('pauses every active goal once the network stays lost for 5000 ms', async () => {
    const fetchMock = pauseAnswers();
    const { onPaused } = start();
    goOffline();
    expect(handle?.isArmed()).toBe(true);
    await vi.advanceTimersByTimeAsync(4999);
    expect(fetchMock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);

    expect(fetchMock.mock.calls.map(([path]) => path)).toEqual([
      '/api/goals/g-running/pause',
      '/api/goals/g-rejected/pause',
      '/api/goals/g%2Freview/pause',
    ]);
    expect(fetchMock.mock.calls[0]?.[1]).toMatchObject({
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"reason":"network"}',
    });
    expect(onPaused).toHaveBeenCalledExactlyOnceWith(['g-running', 'g-rejected', 'g/review']);
    expect(handle?.isArmed()).toBe(false);
  });

  it('pauses nothing when the network returns within the threshold', async () => {
    const fetchMock = pauseAnswers();
    const { onPaused, onBackOnline } = start();
    goOffline();
    await vi.advanceTimersByTimeAsync(3000);
    goOnline();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onPaused).not.toHaveBeenCalled();
    expect(onBackOnline).not.toHaveBeenCalled();
  });

  it('does not restart the timer on a second offline', async () => {
    pauseAnswers();
    const { onPaused } = start();
    goOffline();
    await vi.advanceTimersByTimeAsync(3000);
    goOffline();
    await vi.advanceTimersByTimeAsync(2000);
    expect(onPaused).toHaveBeenCalledTimes(1);
  });

  it('remembers only the goals whose pause was answered OK, and reports the last pass when back online', async () => {
    pauseAnswers(['g-rejected']);
    const { onPaused, onBackOnline } = start();
    await handle?.triggerOfflineForTest();
    expect(onPaused).toHaveBeenLastCalledWith(['g-running', 'g/review']);
    pauseAnswers(['g-running', 'g/review']);
    await handle?.triggerOfflineForTest();
    goOnline();
    expect(onBackOnline).toHaveBeenCalledExactlyOnceWith(['g-rejected']);
    goOnline();
    expect(onBackOnline).toHaveBeenCalledTimes(1);
  });

  it('counts a failing goal source as no goals', async () => {
    const fetchMock = pauseAnswers();
    const { onPaused } = start({ getActiveGoals: async () => Promise.reject(new Error('offline')) });
    await handle?.triggerOfflineForTest();
    expect(onPaused).toHaveBeenCalledExactlyOnceWith([]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('acts on neither event after stop', async () => {
    const fetchMock = pauseAnswers();
    const { onPaused } = start();
    goOffline();
    handle?.stop();
    expect(handle?.isArmed()).toBe(false);
    goOffline();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onPaused).not.toHaveBeenCalled();
  });
});
