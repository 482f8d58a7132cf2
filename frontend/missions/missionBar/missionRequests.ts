// The mission bar's sidecar requests, and how their answers are read: a JSON body or nothing, and
// the refusal text of an error answer.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, type JsonRecord } from '../../shell/records/fields';
import { errorOfBody } from '../../shell/errorText';

export const jsonHeaders = { 'Content-Type': 'application/json' };

/** The JSON body of a 2xx answer; null on failure, another status or a body that is not JSON. */
export async function getJson(path: string): Promise<JsonRecord | null> {
  try {
    const response = await apiFetch(path);
    if (!response.ok) return null;
    return asRecord(await response.json());
  } catch {
    return null;
  }
}

/** Starts a mission from `body` (its prompt, agent and settings); the answer as it came. */
export function postMission(body: unknown): Promise<Response> {
  return apiFetch('/api/missions', { method: 'POST', headers: jsonHeaders, body: JSON.stringify(body) });
}

/** Asks the sidecar what kind of mission `intent` is; the answer as it came. */
export function postMissionClassification(intent: string): Promise<Response> {
  return apiFetch('/api/missions/classify', { method: 'POST', headers: jsonHeaders, body: JSON.stringify({ intent }) });
}

/** What a finished mission's result can become: a mission file, a plan, or a goal. */
export type MissionResultAction = 'export' | 'plan' | 'promote';

/** Turns a finished mission's result into what `action` names; the answer as it came. */
export function postMissionResultAction(missionId: string, action: MissionResultAction): Promise<Response> {
  return apiFetch(`/api/missions/${pathSegment(missionId)}/${action}`, { method: 'POST' });
}

/** The answer's `error` text when its body is JSON that carries one. */
export async function refusalOf(response: Response): Promise<string | null> {
  return errorOfBody(await response.json().catch(() => null)) ?? null;
}

/**
 * The sidecar's built-in agent: never in the installed list, yet a run may name it again, as a
 * follow-up of a mission it ran does.
 */
export const demoAgent = 'demo';

/** The ids of the `available` list of GET /api/adapters/available; empty on any failure. */
export async function availableAdapters(): Promise<string[]> {
  const answer = await getJson('/api/adapters/available');
  const available = answer?.available;
  return Array.isArray(available) ? available.filter((id): id is string => typeof id === 'string') : [];
}
