// The goal page's requests: the four records of its refresh cycle, and the actions on its swarm,
// its isolated workspace, its tasks and their transcripts. Loads answer null when nothing could be
// read; every action answers done or the error to show.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf, text } from '../../shell/records/fields';
import {
  readSandboxChange,
  readSpec,
  readSwarm,
  readTranscript,
  type SandboxChange,
  type Spec,
  type Swarm,
  type TranscriptMessage,
} from '../../shell/records/goalWorkspaceRecords';
import { type Goal, readGoal, readTask, type Task } from '../../shell/records/pipelineRecords';
import { responseErrorText } from '../../shell/errorText';

export type ActionResult<T = undefined> = { ok: true; value: T } | { ok: false; error: string };

const goalPath = (goalId: string) => `/api/goals/${pathSegment(goalId)}`;
const sandboxPath = (sandboxId: string) => `/api/sandboxes/${pathSegment(sandboxId)}`;

async function readBody(path: string): Promise<unknown> {
  return (await apiFetch(path)).json();
}

/** The goal, or null when the answer has no goal (an unknown goal too). */
export async function loadGoal(goalId: string): Promise<Goal | null> {
  try {
    return readGoal(await readBody(goalPath(goalId)));
  } catch {
    return null;
  }
}

export async function loadGoalSpecs(goalId: string): Promise<Spec[] | null> {
  try {
    return listOf(await readBody(`/api/specs?${new URLSearchParams({ goalId }).toString()}`), 'data', readSpec);
  } catch {
    return null;
  }
}

export async function loadGoalTasks(goalId: string): Promise<Task[] | null> {
  try {
    const query = new URLSearchParams({ goalId, limit: '50' });
    return listOf(await readBody(`/api/tasks?${query.toString()}`), 'data', (entry) => readTask(entry));
  } catch {
    return null;
  }
}

/** The goal's swarm; null when it has none, which a refusal or a failed request also means. */
export async function loadSwarm(goalId: string): Promise<Swarm | null> {
  try {
    const response = await apiFetch(`${goalPath(goalId)}/swarm`);
    if (!response.ok) return null;
    return readSwarm(await response.json());
  } catch {
    return null;
  }
}

async function action<T>(
  send: () => Promise<Response>,
  fallback: string,
  read: (body: unknown) => T,
): Promise<ActionResult<T>> {
  try {
    const response = await send();
    if (!response.ok) return { ok: false, error: await responseErrorText(response, fallback) };
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return { ok: true, value: read(body) };
  } catch {
    return { ok: false, error: fallback };
  }
}

const ignore = () => undefined;

function post(path: string, body?: unknown): Promise<Response> {
  return apiFetch(path, {
    method: 'POST',
    ...(body === undefined ? {} : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
  });
}

export const swarmStrategies = ['auto', 'file', 'module', 'component'] as const;
export type SwarmStrategy = (typeof swarmStrategies)[number];

export const deploySwarm = (goalId: string, maxAgents: number, partitionStrategy: SwarmStrategy) =>
  action(() => post(`${goalPath(goalId)}/swarm`, { maxAgents, partitionStrategy }), 'Failed to deploy swarm', ignore);

export const abortSwarm = (swarmId: string) =>
  action(() => post(`/api/swarms/${pathSegment(swarmId)}/abort`), 'Abort failed', ignore);

export const loadChanges = (sandboxId: string) =>
  action(
    () => apiFetch(`${sandboxPath(sandboxId)}/changes`),
    'View changes failed',
    (body): SandboxChange[] => listOf(body, 'files', readSandboxChange),
  );

export const applySandbox = (sandboxId: string) =>
  action(() => post(`${sandboxPath(sandboxId)}/apply`, { strategy: 'merge' }), 'Apply failed', ignore);

export const discardSandbox = (sandboxId: string) =>
  action(() => post(`${sandboxPath(sandboxId)}/discard`), 'Discard failed', ignore);

export const retryTask = (taskId: string, adapter: string) =>
  action(() => post(`/api/tasks/${pathSegment(taskId)}/reassign`, { adapter }), 'Retry failed', ignore);

export interface TaskRun {
  runId: string;
  adapter: string;
}

/** The task's first agent run; null in the value when it has none. */
export const findTaskRun = (taskId: string) =>
  action(
    () => apiFetch(`/api/agents?${new URLSearchParams({ taskId }).toString()}`),
    'Transcript lookup failed',
    (body): TaskRun | null => {
      const first = listOf(body, 'data', asRecord)[0];
      const runId = first && text(first, 'id');
      return first && runId ? { runId, adapter: text(first, 'adapter', '') } : null;
    },
  );

/** The run's transcript, bare or under `data`, whatever the status; null when nothing could be read. */
export async function loadTranscript(runId: string): Promise<TranscriptMessage[] | null> {
  try {
    const query = new URLSearchParams({ limit: '500' });
    return readTranscript(await readBody(`/api/agents/${pathSegment(runId)}/transcript?${query.toString()}`));
  } catch {
    return null;
  }
}
