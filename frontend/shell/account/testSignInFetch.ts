// A stand-in for the page's fetch in unit tests of the sign-in: answers per method and address
// (the query left out), as the test scripted them, and records every request.
import { vi } from 'vitest';

export interface SentRequest {
  method: string;
  /** The address without its query; sidecar paths stay relative. */
  address: string;
  url: string;
  headers: Record<string, string>;
  credentials?: RequestCredentials;
  /** The JSON body, parsed; undefined without one. */
  body?: unknown;
}

/** A JSON answer, a text answer, a rejected request, or one that waits for the test to settle it. */
export type ScriptedAnswer =
  | { status: number; json: unknown }
  | { status: number; text: string }
  | Error
  | Promise<Response>;

export const service = 'https://auth.kestrune.dev';

export function fakeSignInFetch(script: Record<string, ScriptedAnswer | ScriptedAnswer[]> = {}) {
  const sent: SentRequest[] = [];
  const answers = new Map<string, ScriptedAnswer[]>();
  const answer = (key: string, ...scripted: ScriptedAnswer[]) => answers.set(key, scripted);
  for (const [key, scripted] of Object.entries(script)) answer(key, ...(Array.isArray(scripted) ? scripted : [scripted]));

  const fetchMock = vi.fn(async (input: string, init: RequestInit = {}) => {
    const method = init.method ?? 'GET';
    const address = input.split('?')[0] ?? input;
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined;
    sent.push({ method, address, url: input, headers, credentials: init.credentials, body });
    const queue = answers.get(`${method} ${address}`);
    // The last scripted answer repeats.
    const next = queue && queue.length > 1 ? queue.shift() : queue?.[0];
    if (next === undefined) return new Response('<html>not found</html>', { status: 404 });
    if (next instanceof Error) throw next;
    if (next instanceof Promise) return next;
    if ('json' in next) return new Response(JSON.stringify(next.json), { status: next.status });
    return new Response(next.text, { status: next.status });
  });
  vi.stubGlobal('fetch', fetchMock);

  return {
    sent,
    answer,
    /** The requests sent to one method and address, in order. */
    to: (key: string) => sent.filter((request) => `${request.method} ${request.address}` === key),
  };
}

/** Counts "kestrune:auth-complete" while the test runs; `stop` removes the listener. */
export function countAuthComplete() {
  const listener = vi.fn();
  window.addEventListener('kestrune:auth-complete', listener);
  return { listener, stop: () => window.removeEventListener('kestrune:auth-complete', listener) };
}
