// A scripted sidecar for the settings' unit tests. Each test file mocks the shell's client
// (`vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }))`) and hands the mock here; every
// request is recorded and answered by the reply standing for "METHOD path", else by 404.
import { vi } from 'vitest';
import type { apiFetch, ApiRequestOptions } from '../shell/apiFetch';

/** A JSON body, a raw body, or a request that rejects. */
export type Reply = { status?: number; body: unknown } | { status?: number; raw: string } | Error;

export interface SentRequest {
  method: string;
  path: string;
  body: unknown;
  signal: AbortSignal | null | undefined;
}

export interface TestSidecar {
  requests: SentRequest[];
  /** Answers every later "METHOD path" request with `reply` (a function gets the request). */
  answer(route: string, reply: Reply | ((request: SentRequest) => Reply)): void;
  /** The requests sent so far as "METHOD path". */
  sent(): string[];
}

function responseFor(reply: Reply): Response {
  if (reply instanceof Error) throw reply;
  const text = 'raw' in reply ? reply.raw : JSON.stringify(reply.body);
  return new Response(text, { status: reply.status ?? 200, headers: { 'content-type': 'application/json' } });
}

export function testSidecar(mock: typeof apiFetch): TestSidecar {
  const replies = new Map<string, Reply | ((request: SentRequest) => Reply)>();
  const requests: SentRequest[] = [];
  vi.mocked(mock).mockImplementation(async (path: string, options: ApiRequestOptions = {}) => {
    const method = options.method ?? 'GET';
    const request: SentRequest = {
      method,
      path,
      body: options.body ? JSON.parse(options.body) : undefined,
      signal: options.signal,
    };
    requests.push(request);
    const reply = replies.get(`${method} ${path}`) ?? { status: 404, body: { error: 'not found' } };
    return responseFor(typeof reply === 'function' ? reply(request) : reply);
  });
  return {
    requests,
    answer: (route, reply) => replies.set(route, reply),
    sent: () => requests.map((request) => `${request.method} ${request.path}`),
  };
}
