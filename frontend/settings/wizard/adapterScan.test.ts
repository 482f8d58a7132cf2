import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scanAdapters } from './adapterScan';
import { useAdapterScan } from './useAdapterScan';

type Answer = { status: number; body: string } | Error | 'hang' | 'hang-ignoring-abort';

let answers: Answer[];
let requestTimes: number[];
let pendingAnswers: Array<(response: Response) => void>;

const list = (...names: string[]) => ({
  status: 200,
  body: JSON.stringify({ adapters: names.map((name) => ({ name, available: true })) }),
});
const empty = { status: 200, body: JSON.stringify({ adapters: [] }) };
const down = new TypeError('Failed to fetch');

beforeEach(() => {
  vi.useFakeTimers();
  answers = [];
  requestTimes = [];
  pendingAnswers = [];
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.stubGlobal(
    'fetch',
    vi.fn((path: string, init: RequestInit = {}) => {
      expect(path).toBe('/api/adapters/health');
      requestTimes.push(Date.now());
      // The last answer repeats.
      const answer = (answers.length > 1 ? answers.shift() : answers[0]) ?? down;
      if (answer instanceof Error) return Promise.reject(answer);
      if (answer === 'hang' || answer === 'hang-ignoring-abort') {
        return new Promise<Response>((resolve, reject) => {
          pendingAnswers.push(resolve);
          if (answer === 'hang') init.signal?.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')));
        });
      }
      return Promise.resolve(new Response(answer.body, { status: answer.status }));
    }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function recordScan() {
  const events: string[] = [];
  scanAdapters({
    running: () => events.push(`running at ${Date.now()}`),
    ended: (adapters) => events.push(`ended at ${Date.now()} with ${adapters ? adapters.map((a) => a.name).join(',') || 'none' : 'nothing'}`),
  });
  return events;
}

describe('one scan', () => {
  it('with the sidecar down sends four requests 600 ms apart, then ends without a list', async () => {
    answers = [down];
    const start = Date.now();
    const events = recordScan();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requestTimes.map((time) => time - start)).toEqual([0, 600, 1200, 1800]);
    expect(events.filter((event) => event.startsWith('running'))).toHaveLength(4);
    expect(events.slice(4)).toEqual([`ended at ${start + 1800} with nothing`]);
  });

  it.each<[string, Answer[], number, string]>([
    ['empty lists on tries 0 to 2 are retried, and the fourth is taken', [empty, empty, empty, empty], 4, 'none'],
    ['an empty list, then a list', [empty, list('claude', 'my-agent')], 2, 'claude,my-agent'],
    ['an error status and a page that is not JSON are retried', [{ status: 500, body: '{}' }, { status: 200, body: '<html>' }, list('codex')], 3, 'codex'],
    ['an answer without `adapters` counts as empty', [{ status: 200, body: '{}' }, { status: 200, body: '{}' }, { status: 200, body: '{}' }, { status: 200, body: '{}' }], 4, 'none'],
  ])('%s', async (_case, scripted, requests, found) => {
    answers = scripted;
    const events = recordScan();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requestTimes).toHaveLength(requests);
    expect(events.filter((event) => event.startsWith('ended'))).toHaveLength(1);
    expect(events.at(-1)).toMatch(new RegExp(`with ${found}$`));
  });

  it('cuts a hanging request after 5000 ms and tries again', async () => {
    answers = ['hang', list('gemini')];
    const start = Date.now();
    const events = recordScan();
    await vi.advanceTimersByTimeAsync(5_599);
    expect(requestTimes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requestTimes.map((time) => time - start)).toEqual([0, 5_600]);
    expect(events.at(-1)).toBe(`ended at ${start + 5_600} with gemini`);
  });

  it('ends on screen after the 15000 ms guard, and still takes an answer that comes later', async () => {
    // Inside the host an abort does not cut a forwarding under way.
    answers = ['hang-ignoring-abort'];
    const start = Date.now();
    const events = recordScan();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(events).toEqual([`running at ${start}`, `ended at ${start + 15_000} with nothing`]);
    pendingAnswers[0]?.(new Response(JSON.stringify({ adapters: [{ name: 'claude', available: true }] })));
    await vi.advanceTimersByTimeAsync(0);
    expect(events.at(-1)).toBe(`ended at ${start + 15_000} with claude`);
    expect(requestTimes).toHaveLength(1);
  });
});

describe('the scans of the agents step', () => {
  it('scan on entering, and again 400 ms after each scan that found nothing, while the step shows', async () => {
    answers = [empty];
    const { result, rerender } = renderHook(({ onStep }) => useAdapterScan(onStep), { initialProps: { onStep: true } });
    act(() => result.current.enterAgents());
    expect(result.current.scanning).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1_800));
    expect(requestTimes).toHaveLength(4);
    expect(result.current).toMatchObject({ scanning: false, scanDone: true, detectedAdapters: [] });

    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(requestTimes).toHaveLength(4);
    answers = [list('codex')];
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(requestTimes).toHaveLength(5);
    expect(result.current.detectedAdapters.map((adapter) => adapter.name)).toEqual(['codex']);

    // Found: no more scans; entering again starts none either.
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    rerender({ onStep: false });
    rerender({ onStep: true });
    act(() => result.current.enterAgents());
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(requestTimes).toHaveLength(5);
  });

  it('stops rescanning when the step is left', async () => {
    answers = [empty];
    const { result, rerender } = renderHook(({ onStep }) => useAdapterScan(onStep), { initialProps: { onStep: true } });
    act(() => result.current.enterAgents());
    await act(() => vi.advanceTimersByTimeAsync(1_800));
    rerender({ onStep: false });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(requestTimes).toHaveLength(4);
  });
});
