import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiJson } from './apiJson';

afterEach(() => {
  vi.restoreAllMocks();
});

function response(body: string | null, status: number, headers: Record<string, string> = {}, url?: string): Response {
  const made = new Response(body, { status, headers });
  if (url !== undefined) Object.defineProperty(made, 'url', { value: url });
  return made;
}

describe('apiJson', () => {
  it.each([
    {
      name: 'an HTML error page, named by the requested path',
      response: response('  <html>\n  <body>\n    Bad   gateway\n  </body>\n</html>\n', 502, {
        'content-type': 'text/html',
        'x-requested-path': '/api/goals',
      }),
      error: 'Unexpected non-JSON response (status 502, content-type text/html, path /api/goals): <html> <body> Bad gateway </body> </html>',
    },
    {
      name: 'an empty body, named by the full URL',
      response: response(null, 200, {}, 'http://127.0.0.1:4123/api/health'),
      error: 'Invalid JSON in response body (status 200, content-type missing, path http://127.0.0.1:4123/api/health): ',
    },
    {
      name: 'text that is not JSON, from an answer without a URL',
      response: Object.defineProperty(response('not json', 200, { 'Content-Type': 'Text/Plain' }), 'url', { value: undefined }),
      error: 'Invalid JSON in response body (status 200, content-type text/plain, path unknown): not json',
    },
  ])('reads $name as a failure with a diagnostic', async ({ response: answer, error }) => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    const result = await apiJson(answer);
    expect(result).toEqual({ ok: false, status: answer.status, error });
    expect(console).toHaveBeenCalledWith('[apiJson]', error);
  });

  it('keeps the excerpt to 120 characters of the trimmed page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const result = await apiJson(response(`<p>${'x'.repeat(300)}</p>`, 500));
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error.split('): ')[1]).toHaveLength(120);
  });

  it('reads a JSON error answer as ok, with the error body as data', async () => {
    const result = await apiJson(response('{"error":"Goal not found","code":"NOT_FOUND"}', 500));
    expect(result).toEqual({ ok: true, data: { error: 'Goal not found', code: 'NOT_FOUND' } });
  });
});
