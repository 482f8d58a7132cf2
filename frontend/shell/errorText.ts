// How a failure becomes the text a view shows: a refused answer by the `error` its body names
// (an ApiError), else the caller's sentence; a thrown failure by its message.
import { asRecord } from './records/fields';

/** The `error` an answer's body names; undefined when it names none or an empty one. */
export function errorOfBody(body: unknown): string | undefined {
  const error = asRecord(body)?.error;
  return typeof error === 'string' && error !== '' ? error : undefined;
}

/** What a refused answer shows: the body's `error`, else `fallback`. */
export function answerErrorText(body: unknown, fallback: string): string {
  return errorOfBody(body) ?? fallback;
}

/** What a refused user action shows: the body's `error`, else a sentence naming the action. */
export function actionErrorText(body: unknown, action: string): string {
  return answerErrorText(body, `${action} failed.`);
}

/** `answerErrorText` of a response not read yet; a body that is not JSON gives `fallback`. */
export async function responseErrorText(response: Response, fallback: string): Promise<string> {
  return answerErrorText(await response.json().catch(() => null), fallback);
}

/** The text of a thrown failure: an Error's message, else the value as text. */
export function thrownErrorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * The message a refused answer's body gives in any of the shapes the sidecar's routes use: its
 * `error`, else its `message`, else the `message` of an `error` object. Undefined when none is given.
 */
export function messageOfBody(body: unknown): string | undefined {
  const record = asRecord(body);
  const error = record?.error ?? record?.message;
  if (typeof error === 'string' && error !== '') return error;
  const nested = asRecord(error)?.message;
  return typeof nested === 'string' && nested !== '' ? nested : undefined;
}
