import { apiFetch } from './apiFetch';

/**
 * What a background GET of the rail brought: a 2xx JSON body, an answer with another status, or
 * nothing usable (no answer at all, or a body that is not JSON).
 */
export type RailAnswer = { kind: 'json'; data: unknown } | { kind: 'status' } | { kind: 'unread' };

export async function askSidecar(path: string): Promise<RailAnswer> {
  let response: Response;
  try {
    response = await apiFetch(path);
  } catch {
    return { kind: 'unread' };
  }
  if (!response.ok) return { kind: 'status' };
  try {
    return { kind: 'json', data: (await response.json()) as unknown };
  } catch {
    return { kind: 'unread' };
  }
}

export type ArrivedAnswer = Exclude<RailAnswer, { kind: 'unread' }>;

/**
 * A GET the rail repeats: each call sends it once and hands what arrives to `apply`, while `live()`
 * holds. Nothing usable is dropped, and so is an answer older than one already applied (answers
 * may arrive out of order).
 */
export function repeatedRequest(path: string, live: () => boolean, apply: (answer: ArrivedAnswer) => void): () => void {
  let asked = 0;
  let applied = 0;
  return () => {
    const request = ++asked;
    void askSidecar(path).then((answer) => {
      if (answer.kind === 'unread' || !live() || request < applied) return;
      applied = request;
      apply(answer);
    });
  };
}
