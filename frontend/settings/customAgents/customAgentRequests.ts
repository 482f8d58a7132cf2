// The custom agents' requests. Saves and tests report what the sidecar answered; the list's own
// changes (the switch, removal) are shown before their answer, so a failed one reads the list
// again from the sidecar into the store, which the view's copy follows.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf } from '../../shell/records/fields';
import { type CustomAgent, readCustomAgent } from '../../shell/records/serverRecords';
import { useServerStore } from '../../shell/serverStore';
import type { AgentTestResult } from './AgentTestResultBox';
import type { CustomAgentBody } from './customAgentForm';

const jsonHeaders = { 'Content-Type': 'application/json' };

function agentPath(id: string): string {
  return `/api/agents/custom/${pathSegment(id)}`;
}

/** The sidecar's list, or null when it cannot be had. */
export async function fetchCustomAgents(): Promise<CustomAgent[] | null> {
  try {
    const response = await apiFetch('/api/agents/custom');
    if (!response.ok) return null;
    const result = await apiJson(response);
    return result.ok ? listOf(result.data, 'data', readCustomAgent) : null;
  } catch {
    return null;
  }
}

async function rereadAfterFailure(response: Promise<Response>): Promise<void> {
  let failed: boolean;
  try {
    failed = !(await response).ok;
  } catch {
    failed = true;
  }
  if (!failed) return;
  const list = await fetchCustomAgents();
  if (list) useServerStore.getState().setCustomAgents(list);
}

/** POST (no id) or PUT of the whole record; true on a success status. Never rejects. */
export async function saveCustomAgentRecord(id: string | null, body: CustomAgentBody): Promise<boolean> {
  try {
    const response = await apiFetch(id === null ? '/api/agents/custom' : agentPath(id), {
      method: id === null ? 'POST' : 'PUT',
      headers: jsonHeaders,
      body: JSON.stringify(body),
    });
    return response.ok;
  } catch {
    return false;
  }
}

export function switchCustomAgent(id: string, enabled: boolean): Promise<void> {
  return rereadAfterFailure(
    apiFetch(agentPath(id), { method: 'PUT', headers: jsonHeaders, body: JSON.stringify({ enabled }) }),
  );
}

export function deleteCustomAgent(id: string): Promise<void> {
  return rereadAfterFailure(apiFetch(agentPath(id), { method: 'DELETE' }));
}

export async function runCustomAgentTest(id: string): Promise<AgentTestResult> {
  try {
    const response = await apiFetch(`${agentPath(id)}/test`, { method: 'POST' });
    const answer = asRecord(await response.json());
    if (!answer) return { ok: false, message: 'Network error' };
    const message = typeof answer.message === 'string' ? answer.message : typeof answer.error === 'string' ? answer.error : '';
    return { ok: answer.ok === true, message };
  } catch {
    return { ok: false, message: 'Network error' };
  }
}
