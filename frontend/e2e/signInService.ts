// A stand-in for the maker's sign-in service on a free loopback port, for end-to-end tests: e-mail
// codes, GitHub sign-in by nonce (finished by the test in place of the browser), one-time
// activation codes, and the profile behind an access token. It answers CORS for one page origin
// only, and records every request it received.
//
// The page is built against the release origin; `routeSignInService` carries the browser's
// requests there to this stand-in. Playwright answers CORS preflights itself, permissively,
// whenever a context has routes, so they never reach a route handler; the handler therefore sends
// the preflight that Chromium would have sent to the stand-in and refuses the request as Chromium
// would when the answer does not allow it. The check of the actual answer's CORS headers is
// Chromium's own; since Playwright adds a matching Access-Control-Allow-Origin to a fulfilled
// answer that has none, the stand-in names its allowed origin in every answer.
import { randomBytes, randomInt } from 'node:crypto';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { BrowserContext, Route } from 'playwright-core';

export interface Profile {
  id: string;
  name: string | null;
  github_login: string | null;
  email: string | null;
  avatar_url: string | null;
  orgs: Array<{ id: string; name: string; role: string }>;
  team_org_id: string | null;
}

export interface ReceivedRequest {
  method: string;
  /** Path and query. */
  path: string;
  /** Lower-case header names. */
  headers: Record<string, string>;
  body: unknown;
}

export interface SignInServiceOptions {
  /** The page origin that CORS answers allow. */
  pageOrigin: string;
  /** Who signs in with an e-mail address; an address not listed gets a profile without a name. */
  users?: Record<string, Partial<Profile>>;
  /** Who signs in through GitHub. */
  gitHubUser?: Partial<Profile>;
}

export interface SignInService {
  /** `http://127.0.0.1:<port>`. */
  origin: string;
  received: ReceivedRequest[];
  /** The page origin CORS answers allow; a test may change it. */
  pageOrigin: string;
  /** The code last mailed to `email`. */
  mailedCode(email: string): string | undefined;
  /** A one-time code as the web sign-in hands it out, signing in `email`. */
  issueActivationCode(email: string): string;
  /** While true, /api/auth/me refuses every token, as for one revoked at once. */
  refuseTokens: boolean;
  /** The requests received for one method and path (without the query). */
  requestsTo(method: string, path: string): ReceivedRequest[];
  stop(): Promise<void>;
}

const allowedMethods = 'GET, POST';
const allowedHeaders = 'Content-Type';

const token = (prefix: string) => `${prefix}-${randomBytes(16).toString('hex')}`;

function profileFor(id: string, given: Partial<Profile> = {}): Profile {
  return { id, name: null, github_login: null, email: null, avatar_url: null, orgs: [], team_org_id: null, ...given };
}

async function readBody(request: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString('utf8');
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

function field(body: unknown, name: string): string {
  const value = typeof body === 'object' && body !== null ? (body as Record<string, unknown>)[name] : undefined;
  return typeof value === 'string' ? value : '';
}

export async function startSignInService(options: SignInServiceOptions): Promise<SignInService> {
  const received: ReceivedRequest[] = [];
  const mailed = new Map<string, string>();
  const activationCodes = new Map<string, string>();
  const finishedNonces = new Set<string>();
  const profiles = new Map<string, Profile>();
  let userCount = 0;

  const signIn = (given: Partial<Profile>) => {
    const accessToken = token('acc');
    profiles.set(accessToken, profileFor(`user-${++userCount}`, given));
    return { access_token: accessToken, refresh_token: token('ref') };
  };
  const emailUser = (email: string) => ({ email, ...options.users?.[email] });

  const state = { pageOrigin: options.pageOrigin, refuseTokens: false };

  const handle = async (request: IncomingMessage, response: ServerResponse) => {
    const url = new URL(request.url ?? '/', 'http://stand-in');
    const body = await readBody(request);
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(request.headers)) headers[name] = String(value);
    received.push({ method: request.method ?? '', path: url.pathname + url.search, headers, body });

    const corsAllowed = headers.origin === state.pageOrigin;
    // Every answer names the one origin allowed, so another page's origin fails the browser's check.
    const cors = { 'access-control-allow-origin': state.pageOrigin, vary: 'Origin' };
    const answer = (status: number, json: unknown) => {
      response.writeHead(status, { 'content-type': 'application/json', ...cors });
      response.end(JSON.stringify(json));
    };

    if (request.method === 'OPTIONS') {
      const method = headers['access-control-request-method'] ?? '';
      const asked = (headers['access-control-request-headers'] ?? '').split(',').map((name) => name.trim().toLowerCase());
      const fits = allowedMethods.split(', ').includes(method) && asked.every((name) => name === '' || name === 'content-type');
      if (!corsAllowed || !fits) {
        response.writeHead(403, { vary: 'Origin' });
        response.end();
        return;
      }
      response.writeHead(204, {
        'access-control-allow-origin': state.pageOrigin,
        'access-control-allow-methods': allowedMethods,
        'access-control-allow-headers': allowedHeaders,
        'access-control-max-age': '600',
        vary: 'Origin',
      });
      response.end();
      return;
    }

    const route = `${request.method} ${url.pathname}`;
    switch (route) {
      case 'POST /api/auth/code-request': {
        const email = field(body, 'email');
        if (!email.includes('@')) return answer(400, { ok: false, error: 'A valid e-mail address is required.' });
        mailed.set(email, String(randomInt(0, 1_000_000)).padStart(6, '0'));
        return answer(200, { ok: true });
      }
      case 'POST /api/auth/code-verify': {
        const email = field(body, 'email');
        const expected = mailed.get(email);
        if (expected === undefined || field(body, 'code') !== expected) {
          return answer(401, { ok: false, error: 'That code is not right. Check the e-mail and try again.' });
        }
        mailed.delete(email);
        return answer(200, { ok: true, ...signIn(emailUser(email)) });
      }
      case 'GET /api/auth/github': {
        // The browser's part: the user signed in at GitHub under this nonce.
        const nonce = url.searchParams.get('nonce') ?? '';
        if (nonce === '') return answer(400, { error: 'nonce is required' });
        finishedNonces.add(nonce);
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', ...cors });
        response.end('<p>Signed in. You can go back to Kestrune.</p>');
        return;
      }
      case 'GET /api/auth/poll': {
        const nonce = url.searchParams.get('nonce') ?? '';
        if (!finishedNonces.delete(nonce)) return answer(200, { ok: false });
        return answer(200, { ok: true, ...signIn(options.gitHubUser ?? {}), github_token: token('gho') });
      }
      case 'POST /api/auth/exchange': {
        const code = field(body, 'code');
        const email = activationCodes.get(code);
        // A code works once.
        if (email === undefined) return answer(401, { error: 'Invalid or expired code' });
        activationCodes.delete(code);
        return answer(200, signIn(emailUser(email)));
      }
      case 'GET /api/auth/me': {
        const bearer = /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1];
        const profile = bearer === undefined || state.refuseTokens ? undefined : profiles.get(bearer);
        return profile ? answer(200, profile) : answer(401, { error: 'Unauthorized' });
      }
      default:
        return answer(404, { error: 'Not found' });
    }
  };

  const server = createServer((request, response) => {
    handle(request, response).catch(() => {
      response.writeHead(500);
      response.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    origin: `http://127.0.0.1:${port}`,
    received,
    get pageOrigin() {
      return state.pageOrigin;
    },
    set pageOrigin(origin: string) {
      state.pageOrigin = origin;
    },
    mailedCode: (email) => mailed.get(email),
    issueActivationCode(email) {
      const code = token('KST').toUpperCase().slice(0, 20);
      activationCodes.set(code, email);
      return code;
    },
    get refuseTokens() {
      return state.refuseTokens;
    },
    set refuseTokens(refuse: boolean) {
      state.refuseTokens = refuse;
    },
    requestsTo: (method, path) => received.filter((request) => request.method === method && request.path.split('?')[0] === path),
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Headers a request may carry without a preflight (the CORS-safelisted ones, and those the
// browser sets itself); Content-Type only with one of the three form types.
const safelisted = new Set(['accept', 'accept-language', 'content-language', 'origin', 'referer', 'user-agent']);
const simpleContentTypes = new Set(['application/x-www-form-urlencoded', 'multipart/form-data', 'text/plain']);

function preflightHeaderNames(method: string, headers: Record<string, string>): string[] | null {
  const names = Object.keys(headers).filter((name) => {
    if (name === 'content-type') return !simpleContentTypes.has((headers[name] ?? '').split(';')[0]?.trim() ?? '');
    return !safelisted.has(name) && !name.startsWith('sec-');
  });
  if (names.length === 0 && ['GET', 'HEAD', 'POST'].includes(method)) return null;
  return names.sort();
}

// Headers of one connection, which the forwarding sets for itself.
const hopByHop = new Set(['host', 'connection', 'keep-alive', 'content-length', 'transfer-encoding']);

function listed(value: string | undefined, wanted: string): boolean {
  return (value ?? '').split(',').some((entry) => entry.trim().toLowerCase() === wanted.toLowerCase());
}

/**
 * Carries the browser's requests to `releaseOrigin` to the stand-in, preflight first where the
 * browser would send one, and answers with what the stand-in answered.
 */
export async function routeSignInService(context: BrowserContext, service: SignInService, releaseOrigin: string) {
  await context.route(`${releaseOrigin}/**`, async (route: Route) => {
    const request = route.request();
    const target = new URL(request.url());
    const address = service.origin + target.pathname + target.search;
    const headers = await request.allHeaders();
    const origin = headers.origin;
    const method = request.method();

    const asked = origin === undefined ? null : preflightHeaderNames(method, headers);
    if (origin !== undefined && asked !== null) {
      const preflight = await fetch(address, {
        method: 'OPTIONS',
        headers: {
          origin,
          'access-control-request-method': method,
          ...(asked.length > 0 ? { 'access-control-request-headers': asked.join(',') } : {}),
        },
      });
      const allowed =
        preflight.ok &&
        preflight.headers.get('access-control-allow-origin') === origin &&
        (['GET', 'HEAD', 'POST'].includes(method) || listed(preflight.headers.get('access-control-allow-methods') ?? '', method)) &&
        asked.every((name) => listed(preflight.headers.get('access-control-allow-headers') ?? '', name));
      if (!allowed) {
        await route.abort('accessdenied');
        return;
      }
    }

    const forwarded: Record<string, string> = {};
    for (const [name, value] of Object.entries(headers)) {
      if (!name.startsWith(':') && !hopByHop.has(name)) forwarded[name] = value;
    }
    const answer = await fetch(address, { method, headers: forwarded, body: request.postData() ?? undefined });
    const answerHeaders: Record<string, string> = {};
    answer.headers.forEach((value, name) => {
      if (!hopByHop.has(name)) answerHeaders[name] = value;
    });
    await route.fulfill({ status: answer.status, headers: answerHeaders, body: Buffer.from(await answer.arrayBuffer()) });
  });
}
