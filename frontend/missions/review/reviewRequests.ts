// The review area's requests to the sidecar and how their refusals read.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { messageOfBody } from '../../shell/errorText';
import { asRecord } from '../../shell/records/fields';
import type { ReviewQueueItem } from '../../shell/reviewStore';

const jsonHeaders = { 'Content-Type': 'application/json' };

/** The sidecar's path of a task, to which the review's task routes are appended. */
export const taskPath = (targetId: string) => `/api/tasks/${pathSegment(targetId)}`;

/** Sends `body` as JSON with `method`. */
export function sendJson(path: string, method: 'POST' | 'PUT' | 'PATCH', body: unknown): Promise<Response> {
  return apiFetch(path, { method, headers: jsonHeaders, body: JSON.stringify(body) });
}

/** The JSON body of an answer whatever its status, or null when it failed or is not JSON. */
export async function bodyOf(path: string): Promise<unknown> {
  try {
    const response = await apiFetch(path);
    return await response.json();
  } catch {
    return null;
  }
}

/** The JSON body of an ok answer; null when the answer was refused, failed, or is not JSON. */
export async function okBodyOf(path: string): Promise<{ value: unknown } | null> {
  try {
    const response = await apiFetch(path);
    if (!response.ok) return null;
    return { value: (await response.json()) as unknown };
  } catch {
    return null;
  }
}

/** Approves or rejects the item; a comment goes along as JSON, without one the POST has no body. */
export function postDecision(item: ReviewQueueItem, action: 'approve' | 'reject', comment?: string): Promise<Response> {
  const path = `/api/${item.targetType === 'spec' ? 'specs' : 'tasks'}/${pathSegment(item.targetId)}/${action}`;
  return comment === undefined ? apiFetch(path, { method: 'POST' }) : sendJson(path, 'POST', { comment });
}

/** The error text of a refused answer: the message its body gives, else its status. */
export async function refusalText(response: Response): Promise<string> {
  const body: unknown = await response.json().catch(() => null);
  return messageOfBody(body) ?? `Request failed (${response.status})`;
}

/** The codes of a refusal that says the item was decided elsewhere: nothing is left to review. */
export const alreadyDecidedCodes: readonly string[] = ['TASK_STATUS', 'SPEC_NOT_READY'];

/** The refusal's text, and whether it says the item is no longer waiting for review. */
export async function readRefusal(response: Response): Promise<{ text: string; decided: boolean }> {
  let code: unknown;
  try {
    code = asRecord(await response.clone().json())?.code;
  } catch {
    code = undefined;
  }
  const decided = response.status === 409 && typeof code === 'string' && alreadyDecidedCodes.includes(code);
  return { text: await refusalText(response), decided };
}
