import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signedOutAccount, useAccountStore } from './accountStore';

const signedIn = { authenticated: true, name: 'Ada Lovelace', email: 'ada@example.com', orgs: [] };

function answer(status: number, body: string) {
  return new Response(body, { status, headers: { 'content-type': 'application/json' } });
}

beforeEach(() => useAccountStore.setState({ account: signedOutAccount }));
afterEach(() => vi.unstubAllGlobals());

describe('useAccountStore', () => {
  it('takes a status answer whole', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer(200, JSON.stringify({ ...signedIn, id: 'u-1' }))));
    await useAccountStore.getState().readAccount();
    expect(useAccountStore.getState().account).toMatchObject({ authenticated: true, id: 'u-1', name: 'Ada Lovelace' });
  });

  it.each([
    ['an error status', () => answer(500, JSON.stringify({ authenticated: false }))],
    ['a body that is not JSON', () => answer(200, '<html>proxy error</html>')],
    ['a null body', () => answer(200, 'null')],
    ['a rejected request', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('keeps the last record on %s', async (_case, reply) => {
    useAccountStore.setState({ account: { ...signedIn } });
    vi.stubGlobal('fetch', vi.fn(reply));
    await useAccountStore.getState().readAccount();
    expect(useAccountStore.getState().account).toEqual(signedIn);
  });

  it('does not let a read sent before Sign Out sign the user in again; a later read may', async () => {
    let reply: (response: Response) => void = () => {};
    const fetch = vi.fn((path: string) =>
      path === '/api/pro/status'
        ? new Promise<Response>((resolve) => (reply = resolve))
        : Promise.reject(new TypeError('Failed to fetch')),
    );
    vi.stubGlobal('fetch', fetch);
    const early = useAccountStore.getState().readAccount();
    useAccountStore.getState().signOut();
    expect(fetch).toHaveBeenCalledWith('/api/pro/sign-out', { method: 'POST' });
    reply(answer(200, JSON.stringify(signedIn)));
    await early;
    expect(useAccountStore.getState().account.authenticated).toBe(false);

    const later = useAccountStore.getState().readAccount();
    reply(answer(200, JSON.stringify(signedIn)));
    await later;
    expect(useAccountStore.getState().account.authenticated).toBe(true);
  });
});
