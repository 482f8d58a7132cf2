import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import type { AdapterHealth } from '../shell/records/serverRecords';
import { resetServerStore, useServerStore } from '../shell/serverStore';
import { reloadAdapterPaths, testAdapter, testAllAdapters, testAllTimeoutMs } from './adapterRequests';
import { type TestSidecar, testSidecar } from './testSidecar';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const shown: AdapterHealth[] = [
  { name: 'claude', available: false, error: 'claude was not found on PATH' },
  { name: 'codex', available: true },
];

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Test Connection', () => {
  it('replaces only the tested entry of the list on screen', async () => {
    sidecar.answer('GET /api/adapters/claude/health', { body: { name: 'claude', available: true, version: '2.1.0' } });
    await testAdapter('claude', shown);
    expect(useServerStore.getState().adapters).toEqual([
      { name: 'claude', available: true, version: '2.1.0', error: undefined, source: undefined },
      shown[1],
    ]);
  });

  it('leaves the list as it was for a CLI that is not in it', async () => {
    useServerStore.getState().setAdapters(shown);
    sidecar.answer('GET /api/adapters/gemini/health', { body: { name: 'gemini', available: true } });
    await testAdapter('gemini', shown);
    expect(sidecar.sent()).toEqual(['GET /api/adapters/gemini/health']);
    expect(useServerStore.getState().adapters).toBe(shown);
  });

  it.each([
    { name: 'a page instead of JSON', reply: { status: 502, raw: '<html>' }, warning: '[settings] testConnection(claude) failed:' },
    { name: 'a failed request', reply: new Error('offline'), warning: '[settings] testConnection(claude) threw:' },
  ])('only warns on $name', async ({ reply, warning }) => {
    useServerStore.getState().setAdapters(shown);
    sidecar.answer('GET /api/adapters/claude/health', reply);
    await testAdapter('claude', shown);
    expect(useServerStore.getState().adapters).toBe(shown);
    expect(vi.mocked(console.warn).mock.calls[0]?.[0]).toBe(warning);
  });
});

describe('Test All', () => {
  it('replaces the whole list with the forced answer, an empty one when it has none', async () => {
    useServerStore.getState().setAdapters(shown);
    sidecar.answer('GET /api/adapters/health?force=1', { body: { adapters: [{ name: 'gemini', available: true, version: '0.9' }] } });
    await testAllAdapters();
    expect(useServerStore.getState().adapters.map((entry) => entry.name)).toEqual(['gemini']);

    sidecar.answer('GET /api/adapters/health?force=1', { body: { error: 'busy' } });
    await testAllAdapters();
    expect(useServerStore.getState().adapters).toEqual([]);
  });

  it('gives up after fifteen seconds, keeping the list', async () => {
    vi.useFakeTimers();
    useServerStore.getState().setAdapters(shown);
    let signal: AbortSignal | null | undefined;
    vi.mocked(apiFetch).mockImplementation(
      (_path, options = {}) =>
        new Promise<Response>((_resolve, reject) => {
          signal = options.signal;
          signal?.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')));
        }),
    );
    const done = testAllAdapters();
    await vi.advanceTimersByTimeAsync(testAllTimeoutMs - 1);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(signal?.aborted).toBe(true);
    expect(vi.mocked(console.warn).mock.calls[0]?.[0]).toBe('[settings] Adapter health check threw:');
    expect(useServerStore.getState().adapters).toBe(shown);
  });
});

describe('the path re-read', () => {
  it('stores the resolved paths, and keeps them when the read fails', async () => {
    sidecar.answer('GET /api/adapters/paths', { body: { paths: { claude: '/opt/claude' } } });
    await reloadAdapterPaths();
    expect(useServerStore.getState().paths).toEqual({ claude: '/opt/claude' });

    sidecar.answer('GET /api/adapters/paths', new Error('offline'));
    await reloadAdapterPaths();
    expect(useServerStore.getState().paths).toEqual({ claude: '/opt/claude' });
  });
});
