import { delay, isInsideHost, waitForBridge } from './hostBridge';
import { hostCommand } from './hostContract';
import { withPageKey } from './pageKey';
import { thrownErrorText } from './errorText';

/** The fetch options the views use; bodies are text (as a rule JSON text). */
export interface ApiRequestOptions {
  method?: string;
  headers?: HeadersInit;
  body?: string | null;
  signal?: AbortSignal | null;
}

/** The host's answer to `api_fetch`. */
interface FetchResponse {
  status: number;
  body: unknown;
  headers?: Record<string, unknown>;
}

export const bridgeUnavailableText = 'The Kestrune host bridge is not available.';

const triesPerRequest = 5;
const pauseAfterFailedTryMs = 500;
// A server busy with as many connections as it serves answers 503 with the pause it asks for.
const longestBusyPauseMs = 5000;
const changingMethods = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
// A Response cannot carry a body with these statuses.
const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);

interface WaitingRead {
  resolve: (response: Response) => void;
  reject: (reason: unknown) => void;
}

// Plain reads of a path that start together, as the parts of one drawing each ask for the same
// list, share one request: per path, those that joined the first. Sharing ends at the next
// microtask checkpoint, and a request of any other kind ends it at once, so a read never gets an
// answer from before a change asked ahead of it.
const startedReads = new Map<string, WaitingRead[]>();

function isPlainRead(options: ApiRequestOptions): boolean {
  const method = options.method?.toUpperCase() ?? 'GET';
  return method === 'GET' && !options.headers && !options.body && !options.signal;
}

/**
 * The one path to the sidecar. In a browser it is the browser's fetch on the page's own origin;
 * inside the desktop host each request crosses the bridge as `api_fetch`, and every outcome
 * there is a response (499 aborted, 503 no bridge, 500 after five failed tries). Each caller gets
 * a response of its own, also when its read shared a request.
 */
export function apiFetch(path: string, options: ApiRequestOptions = {}): Promise<Response> {
  if (!isPlainRead(options)) {
    startedReads.clear();
    return sendRequest(path, options);
  }
  const joined = startedReads.get(path);
  if (joined) return new Promise((resolve, reject) => joined.push({ resolve, reject }));
  if (startedReads.size === 0) queueMicrotask(() => startedReads.clear());
  const waiting: WaitingRead[] = [];
  startedReads.set(path, waiting);
  // The copies are made before the first caller can read its body.
  return sendRequest(path, options).then(
    (response) => {
      for (const read of waiting) read.resolve(copyOf(response));
      return response;
    },
    (reason: unknown) => {
      for (const read of waiting) read.reject(reason);
      throw reason;
    },
  );
}

function copyOf(response: Response): Response {
  const copy = response.clone();
  // A clone loses the status an answer carries as its own property (see responseWithStatus).
  return copy.status === response.status ? copy : reportingStatus(copy, response.status, response.ok);
}

async function sendRequest(path: string, options: ApiRequestOptions): Promise<Response> {
  if (!isInsideHost()) {
    for (let attempt = 1;; attempt++) {
      const response = await fetch(path, withPageKey(options));
      const pause = busyPauseMs(response);
      if (pause === null || attempt >= triesPerRequest || options.signal?.aborted) return response;
      await delay(pause);
    }
  }

  const request = forwardedRequest(path, options);
  const bridge = await waitForBridge();
  if (!bridge) return clientAnswer(503, bridgeUnavailableText);

  let lastError: unknown;
  for (let attempt = 1; attempt <= triesPerRequest; attempt++) {
    if (options.signal?.aborted) return clientAnswer(499, 'Aborted');
    let answer: unknown;
    try {
      answer = await bridge.invoke(hostCommand.apiFetch, request);
    } catch (error) {
      lastError = error;
      if (options.signal?.aborted) return clientAnswer(499, 'Aborted');
      if (attempt < triesPerRequest) await delay(pauseAfterFailedTryMs);
      continue;
    }
    // Built outside the try: an answer is never a failed try to send again, only a busy server's.
    const response = responseFrom(answer, path);
    const pause = busyPauseMs(response);
    if (pause === null || attempt >= triesPerRequest) return response;
    await delay(pause);
  }
  return clientAnswer(500, thrownErrorText(lastError));
}

function forwardedRequest(path: string, options: ApiRequestOptions): Record<string, unknown> {
  const method = options.method ?? 'GET';
  const headers: Record<string, string> = {};
  // Headers lower-cases the names, so a caller's "Content-Type" and the default are one header.
  new Headers(options.headers ?? undefined).forEach((value, name) => {
    headers[name] = value;
  });
  const body = options.body ? options.body : undefined;
  if (body !== undefined && !('content-type' in headers)) headers['content-type'] = 'application/json';
  // A failed try may have reached the sidecar; the key, the same on every try of this call, lets it
  // answer a repeat with the first answer instead of applying the change twice.
  if (changingMethods.has(method.toUpperCase()) && !('idempotency-key' in headers)) {
    headers['idempotency-key'] = newIdempotencyKey();
  }
  return body === undefined ? { path, method, headers } : { path, method, body, headers };
}

function newIdempotencyKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The pause a busy server asked for before the request is sent again; null when it is not busy. */
function busyPauseMs(response: Response): number|null {
  const retryAfter = response.headers.get('retry-after');
  if (response.status !== 503 || retryAfter === null) return null;
  const seconds = Number(retryAfter);
  return Number.isFinite(seconds) && seconds >= 0 ? Math.min(seconds * 1000, longestBusyPauseMs) : null;
}

function clientAnswer(status: number, text: string): Response {
  return new Response(text, { status, headers: { 'content-type': 'text/plain; charset=utf-8' } });
}

function isFetchResponse(answer: unknown): answer is FetchResponse {
  return typeof answer === 'object' && answer !== null && typeof (answer as FetchResponse).status === 'number';
}

function responseFrom(answer: unknown, path: string): Response {
  if (!isFetchResponse(answer)) return clientAnswer(500, 'The host answered api_fetch without a response.');
  const headers = new Headers();
  for (const [name, value] of Object.entries(answer.headers ?? {})) {
    try {
      headers.set(name, String(value));
    } catch {
      // A header this page's Headers cannot hold is left out; the rest of the answer still counts.
    }
  }
  try {
    headers.set('x-requested-path', path);
  } catch {
    headers.set('x-requested-path', encodeURI(path));
  }
  const text = typeof answer.body === 'string' ? answer.body : (JSON.stringify(answer.body) ?? '');
  return responseWithStatus(answer.status, text, headers);
}

function responseWithStatus(status: number, text: string, headers: Headers): Response {
  if (status >= 200 && status <= 599) {
    return new Response(nullBodyStatuses.has(status) ? null : text, { status, headers });
  }
  // A Response can only be made with a status from 200 to 599; for any other status the answer
  // keeps its body and reports the sidecar's status itself.
  return reportingStatus(new Response(text, { status: 200, headers }), status, false);
}

function reportingStatus(response: Response, status: number, ok: boolean): Response {
  Object.defineProperties(response, { status: { value: status }, ok: { value: ok } });
  return response;
}
