import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signedOutAccount, useAccountStore } from '../accountStore';
import { showToast } from '../toasts';
import { activateCode, handOver, newSignInNonce, requestEmailCode, startGitHubSignIn, verifyEmailCode } from './signIn';
import { countAuthComplete, fakeSignInFetch, type ScriptedAnswer, service } from './testSignInFetch';

vi.mock('../toasts', () => ({ showToast: vi.fn() }));

const callback = 'POST /api/pro/auth/callback';
const credentials = 'POST /api/github/credentials';
const accepted: ScriptedAnswer = { status: 200, json: { ok: true } };

let events: ReturnType<typeof countAuthComplete>;
let opened: ReturnType<typeof vi.fn>;

beforeEach(() => {
  events = countAuthComplete();
  opened = vi.fn();
  vi.stubGlobal('open', opened);
  useAccountStore.setState({ account: signedOutAccount });
});

afterEach(() => {
  events.stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.mocked(showToast).mockClear();
});

describe('requests to the sign-in service', () => {
  it('go cross-origin without cookies, POSTs with the Content-Type header alone', async () => {
    const fetch = fakeSignInFetch({
      [`POST ${service}/api/auth/code-request`]: { status: 200, json: {} },
      [`POST ${service}/api/auth/code-verify`]: { status: 200, json: { ok: true, access_token: 'acc' } },
      [callback]: accepted,
    });
    await requestEmailCode('ada@example.com');
    await verifyEmailCode('ada@example.com', '123456');
    const [codeRequest, codeVerify, handOver] = fetch.sent;
    expect(codeRequest).toMatchObject({
      url: `${service}/api/auth/code-request`,
      credentials: 'omit',
      headers: { 'content-type': 'application/json' },
      body: { email: 'ada@example.com' },
    });
    expect(Object.keys(codeRequest?.headers ?? {})).toEqual(['content-type']);
    expect(codeVerify).toMatchObject({ credentials: 'omit', body: { email: 'ada@example.com', code: '123456' } });
    expect(handOver).toMatchObject({ url: '/api/pro/auth/callback', headers: { 'content-type': 'application/json' } });
  });
});

describe('the hand-over to the sidecar', () => {
  const tokens = { access_token: 'acc', refresh_token: 'ref', github_token: 'gh' };
  const ways = {
    'e-mail code': {
      answer: (body: object) => ({ [`POST ${service}/api/auth/code-verify`]: { status: 200, json: { ok: true, ...body } } }),
      run: () => verifyEmailCode('ada@example.com', '123456'),
    },
    'activation code': {
      answer: (body: object) => ({ [`POST ${service}/api/auth/exchange`]: { status: 200, json: body } }),
      run: () => activateCode('K-1'),
    },
  };

  it.each([
    ['e-mail code', tokens, { token: 'acc', refresh_token: 'ref' }, []],
    ['e-mail code', { access_token: 'acc' }, { token: 'acc' }, []],
    ['activation code', tokens, { token: 'acc', refresh_token: 'ref' }, [{ token: 'gh' }]],
    ['activation code', { access_token: 'acc', github_token: '' }, { token: 'acc' }, []],
  ] as const)('%s with %j: callback %j, GitHub token %j, then the event', async (way, answer, callbackBody, gitHub) => {
    const fetch = fakeSignInFetch({ ...ways[way].answer(answer), [callback]: accepted, [credentials]: { status: 500, json: {} } });
    expect(await ways[way].run()).toEqual({ ok: true });
    expect(fetch.to(callback).map((request) => request.body)).toEqual([callbackBody]);
    expect(fetch.to(credentials).map((request) => request.body)).toEqual(gitHub);
    expect(events.listener).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['e-mail code', 'answers 401', { status: 401, json: { error: 'INVALID_TOKEN' } }, 'Sidecar could not verify the token.'],
    ['e-mail code', 'cannot be reached', new TypeError('Failed to fetch'), 'Sidecar could not verify the token.'],
    ['activation code', 'answers 503', { status: 503, text: 'The Kestrune host bridge is not available.' }, 'Sidecar could not verify the token.'],
    ['activation code', 'cannot be reached', new TypeError('Failed to fetch'), 'Network error while activating code.'],
  ] as const)('%s: a sidecar that %s is reported, with no event and no GitHub token', async (way, _case, refusal, error) => {
    const fetch = fakeSignInFetch({ ...ways[way].answer(tokens), [callback]: refusal });
    expect(await ways[way].run()).toEqual({ ok: false, error });
    expect(fetch.to(credentials)).toEqual([]);
    expect(events.listener).not.toHaveBeenCalled();
  });
});

describe('the hand-over on its own', () => {
  it.each([
    ['kept', accepted, { kind: 'kept' }],
    ['refused', { status: 503, json: { code: 'AUTH_SERVICE_UNAVAILABLE', error: 'busy' } }, {
      kind: 'refused',
      status: 503,
      body: '{"code":"AUTH_SERVICE_UNAVAILABLE","error":"busy"}',
    }],
    ['refused without a body', { status: 502, text: '' }, { kind: 'refused', status: 502, body: '' }],
    ['unreachable', new TypeError('Failed to fetch'), { kind: 'unreachable' }],
  ] as const)('gives back how it ended: %s', async (_case, answer, expected) => {
    fakeSignInFetch({ [callback]: answer });
    expect(await handOver({ accessToken: 'acc' }, false)).toEqual(expected);
    expect(events.listener).toHaveBeenCalledTimes(expected.kind === 'kept' ? 1 : 0);
  });
});

describe('GitHub sign-in', () => {
  const poll = `GET ${service}/api/auth/poll`;
  const polls = (fetch: ReturnType<typeof fakeSignInFetch>) => fetch.to(poll).length;
  const openedUrl = () => new URL(String(opened.mock.calls[0]?.[0]));

  beforeEach(() => vi.useFakeTimers());

  it('makes a nonce of 128 random bits in lower-case hex', () => {
    const random = vi.spyOn(crypto, 'getRandomValues');
    const nonce = newSignInNonce();
    expect(nonce).toMatch(/^[0-9a-f]{32}$/);
    const bytes = random.mock.results[0]?.value as Uint8Array;
    expect(bytes).toHaveLength(16);
    expect(nonce).toBe(Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join(''));
    expect(newSignInNonce()).not.toBe(nonce);
    random.mockRestore();
  });

  it('opens the GitHub page and polls under the same nonce every 2500 ms, ignoring answers without a sign-in', async () => {
    const fetch = fakeSignInFetch({
      [poll]: [
        { status: 404, text: '<html>Not Found</html>' },
        { status: 200, json: { ok: false } },
        { status: 200, json: { ok: true, access_token: '' } },
        new TypeError('Failed to fetch'),
      ],
    });
    startGitHubSignIn();
    expect(openedUrl().origin + openedUrl().pathname).toBe(`${service}/api/auth/github`);
    const nonce = openedUrl().searchParams.get('nonce');
    expect(nonce).toMatch(/^[0-9a-f]{32}$/);
    await vi.advanceTimersByTimeAsync(2499);
    expect(polls(fetch)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch.to(poll).map((request) => [request.url, request.credentials])).toEqual([
      [`${service}/api/auth/poll?nonce=${nonce}`, 'omit'],
    ]);
    await vi.advanceTimersByTimeAsync(7500);
    expect(polls(fetch)).toBe(4);
    expect(fetch.to(callback)).toEqual([]);
    expect(showToast).not.toHaveBeenCalled();
  });

  it('stops at 300000 ms and says that the sign-in timed out', async () => {
    const fetch = fakeSignInFetch({ [poll]: { status: 200, json: { ok: false } } });
    startGitHubSignIn();
    await vi.advanceTimersByTimeAsync(299_999);
    expect(polls(fetch)).toBe(119);
    expect(showToast).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(showToast).toHaveBeenCalledWith({ level: 'error', title: 'GitHub sign-in timed out. Try again.' });
    const total = polls(fetch);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls(fetch)).toBe(total);
  });

  it.each([
    ['fails at once', () => new TypeError('Failed to fetch')],
    ['never answers', () => new Promise<Response>(() => undefined)],
  ] as const)('gives up with a word when the service %s for 15 s, and polls no more', async (_case, answer) => {
    const fetch = fakeSignInFetch({ [poll]: answer() });
    startGitHubSignIn();
    await vi.advanceTimersByTimeAsync(12_500);
    expect(showToast).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2500);
    expect(showToast).toHaveBeenCalledWith({
      level: 'error',
      title: 'Could not reach the sign-in service. Check your connection and try again.',
    });
    const total = polls(fetch);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls(fetch)).toBe(total);
    expect(showToast).toHaveBeenCalledTimes(1);
  });

  it('keeps polling while the service answers, even with errors', async () => {
    const fetch = fakeSignInFetch({ [poll]: { status: 503, text: 'busy' } });
    startGitHubSignIn();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls(fetch)).toBe(24);
    expect(showToast).not.toHaveBeenCalled();
  });

  it('says nothing at the deadline when the user signed in another way meanwhile', async () => {
    fakeSignInFetch({ [poll]: { status: 200, json: { ok: false } } });
    startGitHubSignIn();
    useAccountStore.setState({ account: { authenticated: true, orgs: [] } });
    await vi.advanceTimersByTimeAsync(300_000);
    expect(showToast).not.toHaveBeenCalled();
  });

  it('hands over the first successful poll, GitHub token included, and polls no more', async () => {
    const fetch = fakeSignInFetch({
      [poll]: [{ status: 200, json: { ok: false } }, { status: 200, json: { ok: true, access_token: 'acc', github_token: 'gh' } }],
      [callback]: accepted,
      [credentials]: accepted,
    });
    startGitHubSignIn();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetch.to(callback).map((request) => request.body)).toEqual([{ token: 'acc' }]);
    expect(fetch.to(credentials).map((request) => request.body)).toEqual([{ token: 'gh' }]);
    expect(events.listener).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls(fetch)).toBe(2);
    expect(showToast).not.toHaveBeenCalled();
  });

  it.each([
    ['answers 401', { status: 401, json: { error: 'INVALID_TOKEN' } }],
    ['cannot be reached', new TypeError('Failed to fetch')],
  ] as const)('tells the user in a toast when the sidecar %s, and fires no event', async (_case, refusal) => {
    const fetch = fakeSignInFetch({
      [poll]: { status: 200, json: { ok: true, access_token: 'acc', github_token: 'gh' } },
      [callback]: refusal,
    });
    startGitHubSignIn();
    await vi.advanceTimersByTimeAsync(2500);
    expect(showToast).toHaveBeenCalledWith({ level: 'error', title: 'Sidecar could not verify the token.' });
    expect(fetch.to(credentials)).toEqual([]);
    expect(events.listener).not.toHaveBeenCalled();
  });
});
