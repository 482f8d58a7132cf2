// The command center's requests: the task actions its panels send, the mission prompt's launch,
// and the status panels' polls, which answer null when they brought nothing, so the last state stays.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { pathSegment } from '../../shell/apiPath';
import { currentBridge } from '../../shell/hostBridge';
import { windowCommand } from '../../shell/windowCommands';
import { asRecord, listOf, text } from '../../shell/records/fields';
import { readSpec, type Spec } from '../../shell/records/goalWorkspaceRecords';
import { activeGoals, type GoalLine, performanceRows, type PerformanceRow, type ScanLine, scanLines } from './panelModel';
import { answerErrorText } from '../../shell/errorText';
import { actionErrorText } from '../../shell/errorText';

export const pollIntervals = { goals: 10_000, pool: 5000, security: 15_000, performance: 30_000 } as const;
export const goalsPath = `/api/goals?${new URLSearchParams({ limit: '15' }).toString()}`;
export const securityPath = `/api/security/recent?${new URLSearchParams({ limit: '10' }).toString()}`;
export const performancePath = '/api/performance/metrics';

async function readBody(response: Response): Promise<unknown> {
  const answer = await apiJson(response);
  return answer.ok ? answer.data : undefined;
}

/** A task action: null when the sidecar took it, else the text to show beside the button. */
async function taskAction(taskId: string, action: 'stop' | 'approve' | 'reject', name: string, body?: unknown): Promise<string | null> {
  try {
    const response = await apiFetch(`/api/tasks/${pathSegment(taskId)}/${action}`, {
      method: 'POST',
      ...(body === undefined ? {} : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
    });
    if (response.ok) return null;
    return actionErrorText(await readBody(response), name);
  } catch {
    return `${name} failed.`;
  }
}

export const stopTask = (taskId: string) => taskAction(taskId, 'stop', 'Stop');
export const approveTask = (taskId: string) => taskAction(taskId, 'approve', 'Approve');
export const rejectTask = (taskId: string) =>
  taskAction(taskId, 'reject', 'Reject', { comment: 'Rejected from Command Center' });

/** Launches a mission with the sidecar's defaults: null on success, else the error to show. */
export async function launchMission(intent: string): Promise<string | null> {
  let response: Response;
  try {
    response = await apiFetch('/api/missions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ intent }),
    });
  } catch {
    return 'Network error';
  }
  if (response.ok) return null;
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  return answerErrorText(body, `Error ${response.status}`);
}

/** The body of a 2xx answer, else undefined. */
async function okBody(path: string): Promise<unknown> {
  try {
    const response = await apiFetch(path);
    return response.ok ? await readBody(response) : undefined;
  } catch {
    return undefined;
  }
}

export async function fetchGoals(): Promise<GoalLine[] | null> {
  return activeGoals(await okBody(goalsPath));
}

export interface GoalDetail {
  description: string;
  specs: Spec[] | null;
}

/** A goal's description and specifications; null when the goal's answer failed. */
export async function fetchGoalDetail(goalId: string): Promise<GoalDetail | null> {
  const specsPath = `/api/specs?${new URLSearchParams({ goalId }).toString()}`;
  const [goal, specs] = await Promise.all([okBody(`/api/goals/${pathSegment(goalId)}`), okBody(specsPath)]);
  const record = asRecord(goal);
  if (!record) return null;
  return {
    description: text(record, 'description', ''),
    specs: Array.isArray(asRecord(specs)?.data) ? listOf(specs, 'data', readSpec) : null,
  };
}

export async function fetchScans(): Promise<ScanLine[] | null> {
  return scanLines(await okBody(securityPath));
}

export async function fetchPerformance(): Promise<PerformanceRow[] | null> {
  return performanceRows(await okBody(performancePath));
}

/** Flips the host window's full screen: the new state, or null in a browser or on a failure. */
export async function toggleWindowFullscreen(): Promise<boolean | null> {
  const bridge = currentBridge();
  if (!bridge) return null;
  try {
    const current = await bridge.invoke(windowCommand.isFullscreen, {});
    const next = current !== true;
    await bridge.invoke(windowCommand.setFullscreen, { fullscreen: next });
    return next;
  } catch {
    return null;
  }
}
