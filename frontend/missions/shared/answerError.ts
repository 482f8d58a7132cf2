import { asRecord } from '../../shell/records/fields';

/** What a refused user action shows: the answer's `error`, else a sentence naming the action. */
export function answerError(body: unknown, action: string): string {
  const error = asRecord(body)?.error;
  return typeof error === 'string' && error !== '' ? error : `${action} failed.`;
}
