// The per-session key the sidecar writes into the index page it serves. Another local page can
// send our session cookie along (browsers do not tell ports apart) but cannot read this page, so
// the sidecar takes a change, or the live stream, only from requests that carry the key.

export const pageKeyHeader = 'X-Kestrune-Page-Key';
/** A browser's WebSocket cannot set headers; the stream names the key in its address. */
export const pageKeyQueryParameter = 'page_key';
const pageKeyMetaName = 'kestrune-page-key';

const readingMethods = new Set(['GET', 'HEAD']);

/** The key of this page; null where the sidecar did not serve it (the host's windows). */
export function pageKey(): string | null {
  if (typeof document === 'undefined') return null;
  const content = document.querySelector<HTMLMetaElement>(`meta[name="${pageKeyMetaName}"]`)?.content;
  return content ? content : null;
}

/** The options with the page key added for a request that changes something; else unchanged. */
export function withPageKey<T extends RequestInit>(options: T): T {
  const key = pageKey();
  if (!key || readingMethods.has((options.method ?? 'GET').toUpperCase())) return options;
  const headers = new Headers(options.headers ?? undefined);
  headers.set(pageKeyHeader, key);
  return { ...options, headers };
}
