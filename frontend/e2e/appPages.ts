// Opening the built front end in chromium the two ways it runs: served by the stand-in sidecar
// (browser mode), and as the desktop host serves it, at a port-less asset origin with a bridge
// (host mode). The fake bridge forwards api_fetch and api_fetch_batch to the sidecar from Node,
// adding the bearer token as the host does, answers other commands as a test chooses (null by
// default), and records every command the page invokes.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { type Sidecar, skipFirstRunSetUp } from './harness';

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');

/** The origin the Windows host serves its pages at; it has no port. */
export const hostOrigin = 'http://asset.localhost';

export interface AppContextOptions {
  /** Start as a first-time user, with the set-up wizard; otherwise the set-up counts as done. */
  firstRun?: boolean;
  /** Further options of the browser context (language, viewport, ...). */
  context?: Parameters<Browser['newContext']>[0];
}

export async function newAppContext(browser: Browser, options: AppContextOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext(options.context);
  // Below the e2e test timeout, so a failing wait reports what it waited for.
  context.setDefaultTimeout(20_000);
  if (!options.firstRun) await skipFirstRunSetUp(context);
  return context;
}

/** A request to the sidecar with its token, as the tests' own client. */
export function sidecarRequest(sidecar: Sidecar, method: string, pathname: string, body?: unknown): Promise<Response> {
  return fetch(sidecar.origin + pathname, {
    method,
    headers: { authorization: `Bearer ${sidecar.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

/** The same, for an answer that must be a 2xx JSON record: anything else fails the test. */
export async function requestSidecarJson(
  sidecar: Sidecar,
  method: string,
  pathname: string,
  body?: unknown,
): Promise<Record<string, unknown>> {
  const response = await sidecarRequest(sidecar, method, pathname, body);
  if (!response.ok) throw new Error(`${method} ${pathname}: ${response.status} ${await response.text()}`);
  return (await response.json()) as Record<string, unknown>;
}

/** Opens `pathname` of the sidecar in `context`, handing over the token with `?_dt=` as the host does. */
export async function openSidecarPage(context: BrowserContext, sidecar: Sidecar, pathname = '/'): Promise<Page> {
  const url = new URL(pathname, sidecar.origin);
  url.searchParams.set('_dt', sidecar.token);
  const page = await context.newPage();
  await page.goto(url.toString());
  return page;
}

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
  /** For forwarded requests: the status the sidecar answered. */
  status?: number;
}

export interface FakeHost {
  /** Every command the page invoked, in order. */
  calls: BridgeCall[];
  /** Opens `pathname` at the host origin. */
  open(pathname?: string): Promise<Page>;
}

/** A chosen answer to a host command: what it returns resolves the page's call, what it throws rejects it. */
export type HostAnswer = (args: Record<string, unknown>) => unknown;

export interface FakeHostOptions {
  /** Whether forwarded requests carry the internal token, as the real host adds it. */
  addToken?: boolean;
  /** Answers by command name, taking the place of forwarding or of the default null. */
  answers?: Record<string, HostAnswer>;
}

// Carries a thrown answer across exposeFunction, so the page's call rejects with plain text as
// the host's calls do, not with an Error.
const rejectionKey = '__kestruneFakeHostRejection';

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

async function serveDist(pathname: string): Promise<{ status: number; contentType: string; body: Buffer }> {
  const file = path.resolve(distDir, decodeURIComponent(pathname).replace(/^\/+/, '') || 'index.html');
  const extension = path.extname(file);
  try {
    if (!file.startsWith(distDir + path.sep)) throw new Error(`${pathname} is outside the build`);
    const contentType = contentTypes[extension] ?? 'application/octet-stream';
    return { status: 200, contentType, body: await readFile(file) };
  } catch {
    // Client-side routes fall back to the index page, as the host's asset handler does.
    if (extension !== '') return { status: 404, contentType: 'text/plain', body: Buffer.from('not found') };
    const index = await readFile(path.join(distDir, 'index.html'));
    return { status: 200, contentType: 'text/html; charset=utf-8', body: index };
  }
}

async function forward(
  sidecar: Sidecar,
  addToken: boolean,
  method: string,
  pathAndQuery: string,
  headers: Record<string, string>,
  body: string | undefined,
) {
  const sent = { ...headers };
  if (addToken) sent.authorization = `Bearer ${sidecar.token}`;
  const response = await fetch(sidecar.origin + pathAndQuery, {
    method,
    headers: sent,
    body: method === 'GET' ? undefined : body,
    redirect: 'manual',
  });
  const answerHeaders: Record<string, string> = {};
  response.headers.forEach((value, name) => {
    answerHeaders[name] = value;
  });
  return { status: response.status, body: await response.text(), headers: answerHeaders };
}

export async function fakeHost(
  context: BrowserContext,
  sidecar: Sidecar,
  options: FakeHostOptions = {},
): Promise<FakeHost> {
  const addToken = options.addToken ?? true;
  const calls: BridgeCall[] = [];

  await context.route(`${hostOrigin}/**`, async (route) => {
    const served = await serveDist(new URL(route.request().url()).pathname);
    await route.fulfill({ status: served.status, contentType: served.contentType, body: served.body });
  });

  await context.exposeFunction('__kestruneFakeHostInvoke', async (command: string, args: Record<string, unknown>) => {
    const call: BridgeCall = { command, args };
    calls.push(call);
    const answer = options.answers?.[command];
    if (answer) {
      try {
        return await answer(args);
      } catch (error) {
        return { [rejectionKey]: error instanceof Error ? error.message : String(error) };
      }
    }
    if (command === 'api_fetch') {
      // The host forwards any method but these four as GET.
      const method = ['POST', 'PUT', 'PATCH', 'DELETE'].includes(String(args.method)) ? String(args.method) : 'GET';
      const answer = await forward(
        sidecar,
        addToken,
        method,
        String(args.path),
        (args.headers ?? {}) as Record<string, string>,
        typeof args.body === 'string' ? args.body : undefined,
      );
      call.status = answer.status;
      return answer;
    }
    if (command === 'api_fetch_batch') {
      const items = [];
      for (const requested of (args.paths ?? []) as string[]) {
        const answer = await forward(sidecar, addToken, 'GET', requested, {}, undefined);
        items.push({ path: requested, status: answer.status, body: answer.body });
      }
      return items;
    }
    return null;
  });

  await context.addInitScript((rejection: string) => {
    const host = window as unknown as {
      __kestruneFakeHostInvoke: (command: string, args: unknown) => Promise<unknown>;
      __KESTRUNE_BRIDGE__?: unknown;
    };
    host.__KESTRUNE_BRIDGE__ = {
      invoke: async (command: string, args: unknown) => {
        const answer = await host.__kestruneFakeHostInvoke(command, args ?? {});
        if (typeof answer === 'object' && answer !== null && rejection in answer) {
          throw (answer as Record<string, unknown>)[rejection];
        }
        return answer;
      },
    };
  }, rejectionKey);

  return {
    calls,
    async open(pathname = '/') {
      const page = await context.newPage();
      await page.goto(new URL(pathname, hostOrigin).toString());
      return page;
    },
  };
}

/** Waits until `condition` holds, checking every 50 ms; the test's own time-out bounds the wait. */
export async function until(condition: () => boolean | Promise<boolean>): Promise<void> {
  while (!(await condition())) await new Promise((resolve) => setTimeout(resolve, 50));
}

/** Runs a goal on the demo agent until its one task waits for review; the task's id. */
export async function goalToReview(sidecar: Sidecar, projectId: string, title: string): Promise<string> {
  const request = (method: string, pathname: string, body?: unknown) => requestSidecarJson(sidecar, method, pathname, body);
  const listOf = async (pathname: string) => (await request('GET', pathname)).data as Array<Record<string, unknown>>;
  const goalId = String((await request('POST', '/api/goals', { title, projectId })).id);
  await request('POST', `/api/goals/${goalId}/start`);
  let specs: Array<Record<string, unknown>> = [];
  await until(async () => {
    specs = await listOf(`/api/specs?goalId=${goalId}`);
    return specs.length === 3 && specs.every((spec) => spec.status === 'pending_review');
  });
  for (const spec of specs) await request('POST', `/api/specs/${String(spec.id)}/approve`);
  let tasks: Array<Record<string, unknown>> = [];
  await until(async () => {
    tasks = await listOf(`/api/tasks?goalId=${goalId}`);
    return tasks.length === 1 && tasks[0]?.status === 'awaiting_review';
  });
  return String(tasks[0]?.id);
}
