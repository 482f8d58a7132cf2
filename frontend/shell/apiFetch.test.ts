import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ApiRequestOptions, apiFetch } from './apiFetch';
import { postWithImages } from './postWithImages';
import { installBridge, removeBridge, scriptedBridge } from './testBridge';

const answer = (status: number, body: unknown = '', headers: Record<string, string> = {}) => ({ status, body, headers });
const failure = (text: string) => new Error(text);

/** Runs every pending timer (the bridge waits and the pauses between tries) until the call settles. */
async function settled<T>(pending: Promise<T>): Promise<T> {
  await vi.runAllTimersAsync();
  return pending;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('apiFetch inside the host', () => {
  it.each([
    {
      name: 'an error status is handed back at once',
      answers: [answer(404, '{"error":"Goal not found"}', {'content-type': 'application/json'})],
      status: 404,
      body: '{"error":"Goal not found"}',
      tries: 1,
    },
    {
      name: 'four failed tries and then a success give the success',
      answers: [failure('a'), failure('b'), failure('c'), failure('d'), answer(200, '{"ok":true}')],
      status: 200,
      body: '{"ok":true}',
      tries: 5,
    },
    {
      name: 'five failed tries give 500 with the last error text',
      answers: [
        failure('refused'), failure('refused'), failure('refused'), failure('refused'),
        failure('Sidecar URL not available yet')
      ],
      status: 500,
      body: 'Sidecar URL not available yet',
      tries: 5,
    },
    {
      name: 'a 204 answer arrives without a body and is not tried again',
      answers: [answer(204, 'stray text')],
      status: 204,
      body: '',
      tries: 1,
    },
    {
      name: 'a 304 answer arrives without a body',
      answers: [answer(304, '')],
      status: 304,
      body: '',
      tries: 1,
    },
    {
      name: 'a status no Response can be made with still reaches the caller',
      answers: [answer(103, 'early hints')],
      status: 103,
      body: 'early hints',
      tries: 1,
    },
    {
      name: 'a status beyond 599 still reaches the caller',
      answers: [answer(600, 'odd')],
      status: 600,
      body: 'odd',
      tries: 1,
    },
    {
      name: 'a busy server is asked again after the pause it names',
      answers: [answer(503, 'busy', {'retry-after': '1'}), answer(200, '{"ok":true}')],
      status: 200,
      body: '{"ok":true}',
      tries: 2,
    },
    {
      name: 'a 503 without a pause to wait is handed back at once',
      answers: [answer(503, 'down')],
      status: 503,
      body: 'down',
      tries: 1,
    },
    {
      name: 'a server still busy after five tries gives its last answer',
      answers: Array.from({length: 5}, () => answer(503, 'busy', {'retry-after': '1'})),
      status: 503,
      body: 'busy',
      tries: 5,
    },
    {
      name: 'a body that is not text becomes its JSON text',
      answers: [answer(200, {data: [1, 2]})],
      status: 200,
      body: '{"data":[1,2]}',
      tries: 1,
    },
  ])('$name', async ({answers, status, body, tries}) => {
    const invoke = scriptedBridge(answers);

    const response = await settled(apiFetch('/api/goals/g1'));

    expect(response.status).toBe(status);
    expect(response.ok).toBe(status >= 200 && status < 300);
    expect(await response.text()).toBe(body);
    expect(invoke).toHaveBeenCalledTimes(tries);
    for (const [command] of invoke.mock.calls) expect(command).toBe('api_fetch');
  });

  it('keeps the sidecar headers and adds the requested path, replacing one of that name', async () => {
    scriptedBridge([
      answer(200, '{}', { 'content-type': 'application/json', 'x-requested-path': '/elsewhere', 'x-bad header': 'x' }),
    ]);
    const response = await settled(apiFetch('/api/tasks?status=awaiting_review'));
    expect(response.headers.get('content-type')).toBe('application/json');
    expect(response.headers.get('x-requested-path')).toBe('/api/tasks?status=awaiting_review');
  });

  it.each([
    {
      name: "merges the caller's headers under lower-case names with one content type",
      options: { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Trace': 't1' }, body: '{"a":1}' },
      request: { method: 'POST', body: '{"a":1}', headers: { 'content-type': 'application/json', 'x-trace': 't1' } },
    },
    {
      name: 'adds a JSON content type to a body sent without one',
      options: { method: 'PUT', body: '{"a":1}' },
      request: { method: 'PUT', body: '{"a":1}', headers: { 'content-type': 'application/json' } },
    },
    {
      name: 'leaves an empty body out',
      options: { method: 'DELETE', body: '' },
      request: { method: 'DELETE', headers: {} },
    },
    {
      name: 'sends a GET when no method is given, without a key',
      options: {},
      request: { method: 'GET', headers: {} },
    },
  ])('$name', async ({ options, request }) => {
    const invoke = scriptedBridge([answer(200, '{}')]);
    await settled(apiFetch('/api/goals', options));

    const args = invoke.mock.calls[0]?.[1] as { headers: Record<string, string> };
    const { 'idempotency-key': key, ...headers } = args.headers;
    expect({ ...args, headers }).toEqual({ path: '/api/goals', ...request });
    expect(key !== undefined).toBe(request.method !== 'GET');
  });

  it('sends the same idempotency key on every try of one call and a new one per call', async () => {
    const invoke = scriptedBridge([failure('refused'), failure('refused'), answer(201, '{}')]);
    await settled(apiFetch('/api/goals', { method: 'POST', body: '{"title":"x"}' }));
    await settled(apiFetch('/api/goals', { method: 'POST', body: '{"title":"y"}' }));

    const keys = invoke.mock.calls.map(([, args]) => (args.headers as Record<string, string>)['idempotency-key']);
    expect(keys).toHaveLength(4);
    expect(keys[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(new Set(keys.slice(0, 3)).size).toBe(1);
    expect(keys[3]).not.toBe(keys[0]);
  });

  it("keeps the caller's own idempotency key", async () => {
    const invoke = scriptedBridge([answer(200, '{}')]);
    await settled(apiFetch('/api/goals', { method: 'PATCH', headers: { 'Idempotency-Key': 'mine' }, body: '{}' }));
    expect((invoke.mock.calls[0]?.[1].headers as Record<string, string>)['idempotency-key']).toBe('mine');
  });

  it.each([
    { name: 'before the first try', abortAt: 'start' as const, tries: 0 },
    { name: 'during a try that then fails', abortAt: 'during' as const, tries: 1 },
  ])('answers 499 "Aborted" when the signal fires $name', async ({ abortAt, tries }) => {
    const controller = new AbortController();
    if (abortAt === 'start') controller.abort();
    const invoke = installBridge(async () => {
      controller.abort();
      throw 'connection refused';
    });

    const response = await settled(apiFetch('/api/goals', { signal: controller.signal }));

    expect(response.status).toBe(499);
    expect(await response.text()).toBe('Aborted');
    expect(invoke).toHaveBeenCalledTimes(tries);
  });

  it('returns the answer of a try that succeeds after the signal fired during it', async () => {
    const controller = new AbortController();
    installBridge(async () => {
      controller.abort();
      return answer(200, '"done"');
    });
    const response = await settled(apiFetch('/api/goals', { signal: controller.signal }));
    expect(response.status).toBe(200);
    expect(await response.text()).toBe('"done"');
  });
});

describe('apiFetch in a browser', () => {
  it('hands the request to fetch unchanged', async () => {
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);
    const options = { method: 'POST', headers: { 'X-Trace': 't1' }, body: 'raw' };

    await apiFetch('/api/goals?limit=5', options);

    expect(fetchMock).toHaveBeenCalledWith('/api/goals?limit=5', options);
  });

  it('asks a busy server again after the pause it names', async () => {
    const fetchMock =
        vi.fn()
            .mockResolvedValueOnce(new Response('busy', {status: 503, headers: {'retry-after': '2'}}))
            .mockResolvedValueOnce(new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);

    const response = await settled(apiFetch('/api/goals'));

    expect(response.status).toBe(200);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  describe('on a page the sidecar served with its page key', () => {
    let meta: HTMLMetaElement;
    beforeEach(() => {
      meta = document.createElement('meta');
      meta.name = 'kestrune-page-key';
      meta.content = 'k3y';
      document.head.append(meta);
    });
    afterEach(() => meta.remove());

    const keyOf = (init: RequestInit | undefined) => new Headers(init?.headers).get('X-Kestrune-Page-Key');

    it.each([
      ['GET', null],
      ['POST', 'k3y'],
      ['PUT', 'k3y'],
      ['PATCH', 'k3y'],
      ['DELETE', 'k3y'],
    ])('%s carries the key: %s, beside the caller’s headers', async (method, key) => {
      const fetchMock = vi.fn(async (_path: string, _init?: RequestInit) => new Response('{}'));
      vi.stubGlobal('fetch', fetchMock);
      await apiFetch('/api/goals', { method, headers: { 'Content-Type': 'application/json' }, body: method === 'GET' ? null : '{}' });
      const init = fetchMock.mock.calls[0]?.[1];
      expect(keyOf(init)).toBe(key);
      expect(new Headers(init?.headers).get('content-type')).toBe('application/json');
    });

    it('goes with the multipart image form too', async () => {
      const fetchMock = vi.fn(async (_path: string, _init?: RequestInit) => new Response('{}'));
      vi.stubGlobal('fetch', fetchMock);
      await postWithImages({ path: '/api/goals', payload: { title: 't' }, images: [new Blob(['x'], { type: 'image/png' })] });
      const init = fetchMock.mock.calls[0]?.[1];
      expect(keyOf(init)).toBe('k3y');
      expect(init?.body).toBeInstanceOf(FormData);
    });
  });
});

describe('apiFetch of reads started together', () => {
  const bodies = (responses: Response[]) => Promise.all(responses.map((response) => response.text()));

  it.each<{ name: string; path: string; options?: ApiRequestOptions; requests: number }>([
    { name: 'two plain reads of one path share a request', path: '/api/config', requests: 1 },
    { name: 'reads of two paths each send one', path: '/api/projects', requests: 2 },
    { name: 'a read with a signal sends its own', path: '/api/config', options: { signal: new AbortController().signal }, requests: 2 },
    { name: 'a read with headers of its own sends its own', path: '/api/config', options: { headers: { Accept: 'text/plain' } }, requests: 2 },
  ])('$name', async ({ path, options, requests }) => {
    const fetchMock = vi.fn(async (requested: string) => new Response(`{"path":"${requested}"}`));
    vi.stubGlobal('fetch', fetchMock);

    const responses = await Promise.all([apiFetch('/api/config'), apiFetch(path, options)]);

    expect(fetchMock).toHaveBeenCalledTimes(requests);
    expect(await bodies(responses)).toEqual(['{"path":"/api/config"}', `{"path":"${path}"}`]);
  });

  it('sends a read again once the reads before it have yielded, and after a change asked in between', async () => {
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);

    const first = apiFetch('/api/config');
    await Promise.resolve();
    const later = apiFetch('/api/config');
    const afterChange = [apiFetch('/api/config', { method: 'PATCH', body: '{}' }), apiFetch('/api/config')];
    await Promise.all([first, later, ...afterChange]);

    expect(fetchMock.mock.calls.map((call) => (call as unknown[])[1])).toEqual([
      {},
      {},
      { method: 'PATCH', body: '{}' },
      {},
    ]);
  });

  it('fails every read that shared a request which failed', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));

    const outcomes = await Promise.allSettled([apiFetch('/api/config'), apiFetch('/api/config')]);

    expect(outcomes.map((outcome) => outcome.status)).toEqual(['rejected', 'rejected']);
  });

  it('gives each reader inside the host the answer with its status and body', async () => {
    const invoke = scriptedBridge([answer(600, 'odd')]);

    const responses = await settled(Promise.all([apiFetch('/api/config'), apiFetch('/api/config')]));

    expect(invoke).toHaveBeenCalledTimes(1);
    expect(responses.map((response) => [response.status, response.ok])).toEqual([[600, false], [600, false]]);
    expect(await bodies(responses)).toEqual(['odd', 'odd']);
  });
});
