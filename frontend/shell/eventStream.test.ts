import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetAppliedEvents, lastEventTsKey, type LiveEvent, streamAddress, useEventStreamStore } from './eventStream';
import { FakeSocket, installFakeSocket } from './testSocket';

const url = 'ws://127.0.0.1:7842/ws';
const stream = () => useEventStreamStore.getState();
const removers: Array<() => void> = [];

function listen(listener: (event: LiveEvent) => void = () => {}) {
  const mock = vi.fn(listener);
  removers.push(stream().onEvent(mock));
  return mock;
}

beforeEach(() => {
  installFakeSocket();
  localStorage.clear();
  forgetAppliedEvents();
  vi.useFakeTimers();
});

afterEach(() => {
  stream().disconnect();
  removers.splice(0).forEach((remove) => remove());
  useEventStreamStore.setState({ lastEventTs: null });
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the stream address', () => {
  it.each([
    { page: 'http://localhost:5173/', address: 'ws://localhost:7842/ws' },
    { page: 'http://127.0.0.1:43117/?x=1', address: 'ws://127.0.0.1:43117/ws' },
    { page: 'https://box.example:7843/', address: 'wss://box.example:7843/ws' },
    { page: 'http://asset.localhost/', address: null },
    { page: 'https://box.example/', address: null },
    { page: 'asset://localhost/index.html', address: null },
    { page: 'file:///tmp/index.html', address: null },
  ])('$page → $address', ({ page, address }) => {
    expect(streamAddress(new URL(page))).toBe(address);
  });

  it.each(['', 'asset://localhost/ws'])('connect(%j) opens nothing', (address) => {
    stream().connect(address);
    expect(FakeSocket.made).toHaveLength(0);
    expect(stream().ws).toBeNull();
  });
});

describe('one connection', () => {
  it('answers a ping with a pong and keeps it from the listeners', () => {
    const listener = listen();
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();

    socket.receive({ type: 'ping', ts: 'ignored' });

    expect(socket.sent).toEqual(['{"type":"pong"}']);
    expect(listener).not.toHaveBeenCalled();
    expect(stream().lastEventTs).toBeNull();
  });

  it('is opening, then open: connected only once the socket opens', () => {
    stream().connect(url);
    const socket = FakeSocket.latest();
    expect(stream().ws).toBe(socket);
    expect(stream().connected).toBe(false);
    expect(stream().send('{"type":"chat:send"}')).toBe(false);
    socket.open();
    expect(stream().connected).toBe(true);
    expect(stream().send('{"type":"chat:send"}')).toBe(true);
    expect(socket.sent).toEqual(['{"type":"chat:send"}']);
  });

  it('keeps the resume point of each message that carries one, as text, and skips empty ones', () => {
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();
    const listener = listen();

    for (const [ts, stored] of [
      ['2026-12-16T00:00:00Z', '2026-12-16T00:00:00Z'],
      [1797379200123, '1797379200123'],
      ['', '1797379200123'],
      [0, '1797379200123'],
      [null, '1797379200123'],
      [undefined, '1797379200123'],
    ] as const) {
      socket.receive({ type: 'goal:stage_changed', ts });
      expect(localStorage.getItem(lastEventTsKey), String(ts)).toBe(stored);
    }
    expect(stream().lastEventTs).toBe(1797379200123);
    expect(listener).toHaveBeenCalledTimes(6);
  });

  it('drops frames that are not JSON objects', () => {
    const listener = listen();
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();
    for (const frame of ['not json', '[1,2]', '"text"', 'null']) socket.receive(frame);
    expect(listener).not.toHaveBeenCalled();
  });

  it('delivers to every listener even when one throws, and logs the failure', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = listen(() => {
      throw new Error('view failed');
    });
    const second = listen();
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();

    socket.receive({ type: 'agent:stdout', runId: 'r1', data: 'hello' });

    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledWith({ type: 'agent:stdout', runId: 'r1', data: 'hello' });
    expect(logged).toHaveBeenCalledTimes(1);
  });

  it('calls a listener added twice once, and never after its remover ran', () => {
    const listener = vi.fn();
    const remove = stream().onEvent(listener);
    stream().onEvent(listener);
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();
    socket.receive({ type: 'goal:complete' });
    remove();
    socket.receive({ type: 'goal:complete' });
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('resuming and reconnecting', () => {
  it('names the resume point in every connection while one is stored, so what was missed comes first', () => {
    stream().connect(url);
    FakeSocket.latest().open();
    expect(FakeSocket.latest().url).toBe(url);

    FakeSocket.latest().receive({ type: 'task:status_changed', ts: '2026-12-16T08:00:00.000Z' });
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(5000);
    FakeSocket.latest().open();

    expect(FakeSocket.made).toHaveLength(2);
    expect(FakeSocket.latest().url).toBe(`${url}?since=2026-12-16T08%3A00%3A00.000Z`);
    expect(FakeSocket.latest().sent).toEqual([]);
  });

  it('names the page key the sidecar wrote into the page', () => {
    const meta = document.createElement('meta');
    meta.name = 'kestrune-page-key';
    meta.content = 'k3y';
    document.head.append(meta);
    try {
      stream().connect(url);
      expect(FakeSocket.latest().url).toBe(`${url}?page_key=k3y`);
    } finally {
      meta.remove();
    }
  });

  it('moves the resume point only forward and applies each event once', () => {
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();
    const listener = listen();
    const later = { type: 'task:status_changed', taskId: 't1', ts: '2026-12-16T08:00:02.000Z' };
    const earlier = { type: 'task:status_changed', taskId: 't1', ts: '2026-12-16T08:00:01.000Z' };
    socket.receive(later);
    socket.receive(earlier);
    socket.receive(later);
    socket.receive({ ...later, taskId: 't2' });
    expect(listener.mock.calls.map(([event]) => [event.taskId, event.ts])).toEqual([
      ['t1', later.ts],
      ['t1', earlier.ts],
      ['t2', later.ts],
    ]);
    expect(localStorage.getItem(lastEventTsKey)).toBe(later.ts);
  });

  it('reconnects 5000 ms after each close, and is not connected meanwhile', () => {
    stream().connect(url);
    FakeSocket.latest().open();
    expect(stream().connected).toBe(true);
    FakeSocket.latest().drop();
    expect(stream().ws).toBeNull();
    expect(stream().connected).toBe(false);

    vi.advanceTimersByTime(4999);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toHaveLength(2);
    FakeSocket.latest().drop();
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.made.map((socket) => socket.url)).toEqual([url, url, url]);
  });

  it('retries on the same schedule when the socket cannot even be made', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    FakeSocket.failNext = 2;
    stream().connect(url);
    expect(stream().ws).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.made).toHaveLength(0);
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.made).toHaveLength(1);
  });

  it('replaces the old socket on a new connect, so the old one plans nothing', () => {
    stream().connect(url);
    const old = FakeSocket.latest();
    old.open();
    stream().connect('ws://127.0.0.1:9/ws');
    const current = FakeSocket.latest();
    expect(old.closed).toBe(true);
    // The old socket's close arrives late; its handlers were taken off.
    old.drop();
    vi.advanceTimersByTime(20_000);
    expect(FakeSocket.made).toEqual([old, current]);
    expect(stream().ws).toBe(current);
  });

  it('disconnect closes, clears connected and plans no reconnect', () => {
    stream().connect(url);
    const socket = FakeSocket.latest();
    socket.open();
    stream().disconnect();
    expect(socket.closed).toBe(true);
    expect(stream()).toMatchObject({ connected: false, ws: null });
    vi.advanceTimersByTime(20_000);
    expect(FakeSocket.made).toHaveLength(1);
    expect(stream().send('{"type":"pong"}')).toBe(false);
  });
});
