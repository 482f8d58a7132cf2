export type ApiJsonResult<T> = { ok: true; data: T } | { ok: false; status: number; error: string };

const excerptLength = 120;

function excerptOf(trimmedText: string): string {
  return trimmedText.slice(0, excerptLength).replace(/\s+/g, ' ').trim();
}

/**
 * Reads an answer as JSON without ever rejecting. The status is not consulted: an error answer
 * with a JSON body comes back ok with the error body as data.
 */
export async function apiJson<T = unknown>(response: Response): Promise<ApiJsonResult<T>> {
  const status = response.status;
  const contentType = (response.headers.get('content-type') ?? '').toLowerCase();
  const path =
    response.headers.get('x-requested-path') ?? (typeof response.url === 'string' ? response.url : 'unknown');
  let text = '';
  try {
    text = await response.text();
  } catch {
    text = '';
  }
  const trimmed = text.trim();
  const failure = (kind: string): ApiJsonResult<T> => {
    const context = `status ${status}, content-type ${contentType || 'missing'}, path ${path}`;
    const error = `${kind} (${context}): ${excerptOf(trimmed)}`;
    console.error('[apiJson]', error);
    return { ok: false, status, error };
  };

  if (trimmed.startsWith('<')) return failure('Unexpected non-JSON response');
  try {
    return { ok: true, data: JSON.parse(text) as T };
  } catch {
    return failure('Invalid JSON in response body');
  }
}
