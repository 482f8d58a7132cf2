// What the account section shows of the user's own provider keys, the rules its forms follow, and
// its requests to the sidecar.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf, text } from '../../shell/records/fields';
import { errorOfBody } from '../../shell/errorText';

/** One stored provider key as the sidecar lists it; the key itself never comes back. */
export interface ByokKey {
  provider: string;
  configuredAt?: string;
}

/** The provider ids and their names, in the order the add form offers them. */
export const providerLabels: ReadonlyArray<readonly [id: string, label: string]> = [
  ['openai', 'OpenAI'],
  ['anthropic', 'Anthropic'],
  ['google', 'Google'],
  ['mistral', 'Mistral'],
  ['groq', 'Groq'],
  ['together', 'Together'],
];

export function providerLabel(id: string): string {
  return providerLabels.find(([known]) => known === id)?.[1] ?? id;
}

/** The shortest key worth sending. */
export const shortestKey = 8;

export function canSaveKey(keyText: string, saving: boolean): boolean {
  return !saving && keyText.length >= shortestKey;
}

export const signOutFailedText = 'Sign-out failed.';
export const saveKeyFailedText = 'Failed to save key';
export const connectionFailedText = 'Connection failed';

export function readByokKeys(value: unknown): ByokKey[] {
  return listOf(value, 'providers', (entry) => {
    const record = asRecord(entry);
    const provider = record && text(record, 'provider');
    if (!record || !provider) return null;
    return { provider, configuredAt: text(record, 'configuredAt') || undefined };
  });
}

/** Stores the user's own key for `provider`; the answer as it came. */
export function postByokKey(provider: string, apiKey: string): Promise<Response> {
  return apiFetch('/api/pro/byok-keys', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ provider, apiKey }),
  });
}

export function deleteByokKey(provider: string): Promise<Response> {
  return apiFetch(`/api/pro/byok-keys/${pathSegment(provider)}`, { method: 'DELETE' });
}

export function postSignOut(): Promise<Response> {
  return apiFetch('/api/pro/sign-out', { method: 'POST' });
}

/** The key list: null when the sidecar could not be asked, empty for an error answer. */
export async function fetchByokKeys(): Promise<ByokKey[] | null> {
  try {
    const response = await apiFetch('/api/pro/byok-keys');
    if (!response.ok) return [];
    return readByokKeys(await response.json());
  } catch {
    return null;
  }
}

/** The `error` text of a JSON error body; null when the body has none, undefined when it is not JSON. */
export async function errorOfAnswer(response: Response): Promise<string | null | undefined> {
  try {
    return errorOfBody(await response.json()) ?? null;
  } catch {
    return undefined;
  }
}
