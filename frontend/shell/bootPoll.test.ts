import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getAppVersion, setAppVersion } from './appVersion';
import { beginLearningModeChange, bootPoll, settingsDataGlobal, settingsLoadedEvent } from './bootPoll';
import { useEventStreamStore } from './eventStream';
import { bridgeGlobal } from './hostContract';
import { bootPaths, defaultServerConfig, resetServerStore, useServerStore } from './serverStore';

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** A page: its protocol, an optional bridge, and the events it fired. */
/** A page without a port opens no live stream, as the host's pages; one with a port does. */
function fakePage(protocol: string, invoke?: Invoke, port = '') {
  const target = new EventTarget();
  const fired: string[] = [];
  target.addEventListener(settingsLoadedEvent, () => fired.push(settingsLoadedEvent));
  const page = Object.assign(target, {
    location: { protocol, hostname: '127.0.0.1', port },
    ...(invoke ? { [bridgeGlobal]: { invoke: vi.fn(invoke) } } : {}),
  });
  return { scope: page as unknown as Window & Record<string, unknown>, fired };
}

const item = (path: string, status: number, body: unknown) => ({
  path,
  status,
  body: typeof body === 'string' ? body : JSON.stringify(body),
});

function batchOf(answers: Record<string, { status: number; body: unknown }>) {
  return async (command: string, args: Record<string, unknown>) => {
    expect(command).toBe('api_fetch_batch');
    return (args.paths as string[]).map((path) => item(path, answers[path]?.status ?? 500, answers[path]?.body ?? 'down'));
  };
}

let stop: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  resetServerStore();
  useEventStreamStore.setState({ connected: false });
  setAppVersion('0.1.0');
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('inside the host', () => {
  it('asks for the ten paths in one batch at once and every 5000 ms', async () => {
    const { scope } = fakePage('http:', batchOf({}));
    const invoke = vi.mocked((scope[bridgeGlobal] as { invoke: Invoke }).invoke);
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]?.[1]).toEqual({ paths: [...bootPaths] });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it('waits 2000 ms for the first run under the host scheme', async () => {
    const { scope } = fakePage('asset:', batchOf({}));
    const invoke = vi.mocked((scope[bridgeGlobal] as { invoke: Invoke }).invoke);
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(1999);
    expect(invoke).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('waits for a bridge that the host injects after the page started', async () => {
    const { scope } = fakePage('asset:');
    const invoke = vi.fn(batchOf({ '/api/health': { status: 200, body: { status: 'ok', version: '2.0.0' } } }));
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(2500);
    scope[bridgeGlobal] = { invoke };
    await vi.advanceTimersByTimeAsync(200);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(getAppVersion()).toBe('2.0.0');
  });

  it('applies every 200 answer, skips the others, then publishes the settings data', async () => {
    const onLearningMode = vi.fn();
    const { scope, fired } = fakePage(
      'http:',
      batchOf({
        '/api/health': { status: 200, body: { status: 'ok', version: '2.0.0' } },
        '/api/adapters/health': { status: 200, body: { adapters: [{ name: 'codex', available: false }] } },
        '/api/adapters/paths': { status: 200, body: 'not json' },
        '/api/profiles': { status: 404, body: { data: [{ id: 'lost' }] } },
        '/api/config': { status: 200, body: { learningMode: true, telemetry: false, sandboxEngine: 'docker' } },
        '/api/sandbox/check': { status: 200, body: { docker: true, qemu: false } },
        '/api/remote-hosts': { status: 200, body: {} },
      }),
    );
    useServerStore.getState().setRemoteHosts([{ id: 'kept' } as never]);
    stop = bootPoll({ scope, onLearningMode });
    await vi.advanceTimersByTimeAsync(0);

    const state = useServerStore.getState();
    expect(state).toMatchObject({
      server: { status: 'ok', version: '2.0.0' },
      adapters: [{ name: 'codex', available: false }],
      paths: {},
      profiles: [],
      config: { telemetry: false, learningMode: true },
      dockerAvailable: true,
      remoteHosts: [{ id: 'kept' }],
      loaded: false,
      consecutiveFailures: 0,
    });
    expect(state.sandboxEngine.sandboxEngine).toBe('worktree');
    expect(getAppVersion()).toBe('2.0.0');
    expect(useEventStreamStore.getState().connected).toBe(true);
    expect(onLearningMode).toHaveBeenCalledWith(true);
    expect(scope[settingsDataGlobal]).toEqual({
      server: state.server,
      adapters: state.adapters,
      paths: state.paths,
      profiles: state.profiles,
    });
    expect(fired).toEqual([settingsLoadedEvent]);
  });

  it('ends a run without a word while the host cannot reach the sidecar, and tries again', async () => {
    const invoke = vi
      .fn<Invoke>()
      .mockRejectedValueOnce('Sidecar URL not available yet')
      .mockImplementation(batchOf({ '/api/health': { status: 200, body: { status: 'ok' } } }));
    const { scope, fired } = fakePage('http:', invoke);
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(0);
    expect(fired).toEqual([]);
    expect(scope[settingsDataGlobal]).toBeUndefined();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fired).toEqual([settingsLoadedEvent]);
  });

  it('keeps a health answer without a version from changing the app version', async () => {
    const { scope } = fakePage('http:', batchOf({ '/api/health': { status: 200, body: { status: 'ok' } } }));
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(0);
    expect(getAppVersion()).toBe('0.1.0');
  });

  it('starts no run while the previous batch is still under way', async () => {
    let answer: (items: unknown) => void = () => {};
    const invoke = vi.fn<Invoke>(() => new Promise((resolve) => (answer = resolve)));
    const { scope, fired } = fakePage('http:', invoke);
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(12_000);
    expect(invoke).toHaveBeenCalledTimes(1);
    answer([]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(fired).toEqual([settingsLoadedEvent]);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('lets no answer requested before a learning-mode change settled undo it', async () => {
    let answer: (items: unknown) => void = () => {};
    const invoke = vi.fn<Invoke>(
      (_command, args) =>
        new Promise((resolve) => {
          answer = () => resolve((args.paths as string[]).map((path) => item(path, 200, { learningMode: false })));
        }),
    );
    const onLearningMode = vi.fn();
    const { scope } = fakePage('http:', invoke);
    stop = bootPoll({ scope, onLearningMode });
    await vi.advanceTimersByTimeAsync(0);

    const settled = beginLearningModeChange();
    answer(undefined); // asked before the change
    await vi.advanceTimersByTimeAsync(5000);
    answer(undefined); // asked while the write was still under way
    settled();
    await vi.advanceTimersByTimeAsync(0);
    expect(onLearningMode).not.toHaveBeenCalled();
    expect(useServerStore.getState().config.learningMode).toBe(false);

    await vi.advanceTimersByTimeAsync(5000);
    answer(undefined); // asked after it settled: the sidecar's value counts again
    await vi.advanceTimersByTimeAsync(0);
    expect(onLearningMode).toHaveBeenCalledExactlyOnceWith(false);
  });
});

describe('in a browser', () => {
  it('reads the health endpoint alone at once, with no wait for a bridge that cannot come', async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ status: 'ok', version: '3.1.0' }), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    const { scope, fired } = fakePage('http:', undefined, '43117');
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledExactlyOnceWith('/api/health', {});
    expect(useServerStore.getState().server).toEqual({ status: 'ok', version: '3.1.0' });
    expect(getAppVersion()).toBe('3.1.0');
    // This page has a stream of its own: `connected` follows its socket, not the health answers.
    expect(useEventStreamStore.getState().connected).toBe(false);
    expect(useServerStore.getState().config).toBe(defaultServerConfig);
    expect(fired).toEqual([]);
  });

  it.each([
    ['401', 401, { error: 'This request needs the internal token.', code: 'UNAUTHORIZED' }],
    ['503 with a version', 503, { error: 'starting', version: '3.1.0' }],
    ['200 without a status', 200, { version: '3.1.0' }],
  ])('a %s health answer is no health: not connected, nothing stored', async (_case, status, body) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(body), { status })));
    const { scope } = fakePage('http:');
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(3100);
    expect(useEventStreamStore.getState().connected).toBe(false);
    expect(useServerStore.getState().server).toBeNull();
    expect(getAppVersion()).not.toBe('3.1.0');
  });

  it('leaves everything as it was when the sidecar cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const { scope } = fakePage('http:');
    stop = bootPoll({ scope });
    await vi.advanceTimersByTimeAsync(3100);
    expect(useEventStreamStore.getState().connected).toBe(false);
    expect(useServerStore.getState().server).toBeNull();
  });
});
