import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { asRecord } from '../shell/records/fields';
import { readPoolStatus } from '../shell/records/serverRecords';
import { useServerStore } from '../shell/serverStore';

export type PoolSettingKey = 'maxConcurrent' | 'maxPerGoal';

/** The pool limits shown while the store has none. */
export const defaultMaxConcurrent = 5;
export const defaultMaxPerGoal = 3;

/** A pool field's text read as a whole number; null when it holds none. */
export function poolFieldValue(text: string): number | null {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? null : value;
}

/**
 * Sends one pool limit. A success answer's pool settings become the store's; a refusal or a
 * failure changes nothing, so the field keeps showing what the sidecar holds.
 */
export async function savePoolSetting(key: PoolSettingKey, value: number | null): Promise<void> {
  let response: Response;
  try {
    response = await apiFetch('/api/pool/config', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ [key]: value }),
    });
  } catch {
    return;
  }
  if (!response.ok) return;
  const answer = await apiJson(response);
  if (answer.ok && asRecord(answer.data) !== null) useServerStore.getState().setPoolConfig(readPoolStatus(answer.data));
}
