// The Floor's requests: the runs once, the pool and the running swarms on every poll. Each answers
// null when it brought nothing to show, so the last state stays on screen.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { asRecord, listOf, number, text } from '../../shell/records/fields';
import { readSwarm, type Swarm } from '../../shell/records/goalWorkspaceRecords';
import { type PoolStatus, readPoolStatus } from '../../shell/records/serverRecords';
import type { AgentRun } from '../../shell/runStore';

export const pollEveryMs = 5000;
export const runsPath = '/api/agents';
export const poolPath = '/api/pool/status';
export const swarmsPath = `/api/swarms?${new URLSearchParams({ status: 'running', limit: '10' }).toString()}`;

export function readAgentRun(value: unknown): AgentRun | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    ...record,
    id,
    adapter: text(record, 'adapter', ''),
    pipelineRole: text(record, 'pipelineRole', ''),
    status: text(record, 'status', ''),
    taskId: text(record, 'taskId', ''),
    taskTitle: text(record, 'taskTitle', ''),
    tokensIn: number(record, 'tokensIn', 0),
    tokensOut: number(record, 'tokensOut', 0),
    startedAt: text(record, 'startedAt', ''),
    finishedAt: text(record, 'finishedAt', '') || undefined,
  };
}

/** The body is read whatever the status: a list under `data` is the runs. */
export async function fetchRuns(): Promise<AgentRun[] | null> {
  try {
    const answer = await apiJson(await apiFetch(runsPath));
    if (!answer.ok || !Array.isArray(asRecord(answer.data)?.data)) return null;
    return listOf(answer.data, 'data', readAgentRun);
  } catch {
    return null;
  }
}

async function okBody(path: string): Promise<unknown> {
  try {
    const response = await apiFetch(path);
    if (!response.ok) return undefined;
    const answer = await apiJson(response);
    return answer.ok ? answer.data : undefined;
  } catch {
    return undefined;
  }
}

export async function fetchPoolStatus(): Promise<PoolStatus | null> {
  const body = asRecord(await okBody(poolPath));
  return body && Object.keys(body).length > 0 ? readPoolStatus(body) : null;
}

export async function fetchRunningSwarms(): Promise<Swarm[] | null> {
  const body = await okBody(swarmsPath);
  if (!Array.isArray(asRecord(body)?.data)) return null;
  return listOf(body, 'data', readSwarm);
}
