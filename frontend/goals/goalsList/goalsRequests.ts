// The goals list's requests: the list and design document loads, the actions on a goal, and the preview chain.
// Each user action comes back as an outcome: done, or the text to show (null: nothing to show).
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { currentBridge } from '../../shell/hostBridge';
import { webviewCreateWindowCommand } from '../../shell/hostContract';
import { asRecord, listOf, text } from '../../shell/records/fields';
import { type Goal, readGoal, readProject } from '../../shell/records/pipelineRecords';
import { readSpec, type Spec } from '../../shell/records/goalWorkspaceRecords';
import type { GoalFilter } from './goalDisplay';
import { answerErrorText, responseErrorText } from '../../shell/errorText';

export const goalsPageSize = 20;

export function goalsListPath(filter: GoalFilter): string {
  const query = new URLSearchParams({ limit: String(goalsPageSize) });
  if (filter === 'completed') query.set('status', 'done');
  return `/api/goals?${query.toString()}`;
}

/** The goals of the filter's query, or null when the answer could not be read. */
export async function loadGoals(filter: GoalFilter): Promise<Goal[] | null> {
  try {
    const response = await apiFetch(goalsListPath(filter));
    return listOf(await response.json(), 'data', readGoal);
  } catch {
    return null;
  }
}

/** The goal's design documents, or null when the request failed. */
export async function loadSpecs(goalId: string): Promise<Spec[] | null> {
  try {
    const response = await apiFetch(`/api/specs?${new URLSearchParams({ goalId }).toString()}`);
    return listOf(await response.json(), 'data', readSpec);
  } catch {
    return null;
  }
}

export type ActionOutcome = { ok: true } | { ok: false; error: string | null };

const jsonHeaders = { 'Content-Type': 'application/json' };

async function post(path: string, body?: unknown): Promise<Response> {
  return apiFetch(path, {
    method: 'POST',
    ...(body === undefined ? {} : { headers: jsonHeaders, body: JSON.stringify(body) }),
  });
}

const goalPath = (goalId: string) => `/api/goals/${pathSegment(goalId)}`;
const specPath = (specId: string) => `/api/specs/${pathSegment(specId)}`;

/**
 * Pause, resume and cancel: a refusal reports its error or the fallback; a failed request or an
 * error body that is not JSON reports nothing.
 */
async function goalChange(path: string, fallback: string, body?: unknown): Promise<ActionOutcome> {
  try {
    const response = await post(path, body);
    if (response.ok) return { ok: true };
    const answer = asRecord(await response.json());
    return { ok: false, error: answerErrorText(answer, fallback) };
  } catch {
    return { ok: false, error: null };
  }
}

export const pauseGoal = (goalId: string) => goalChange(`${goalPath(goalId)}/pause`, 'Pause failed');
export const resumeGoal = (goalId: string) => goalChange(`${goalPath(goalId)}/resume`, 'Resume failed');
export const cancelGoal = (goalId: string, cleanFiles: boolean) =>
  goalChange(`${goalPath(goalId)}/cancel`, 'Cancel failed', { cleanFiles });

/** Any failure of a reported action: the answer's error, else the action's own sentence. */
async function reportedAction(send: () => Promise<Response>, fallback: string): Promise<ActionOutcome> {
  try {
    const response = await send();
    return response.ok ? { ok: true } : { ok: false, error: await responseErrorText(response, fallback) };
  } catch {
    return { ok: false, error: fallback };
  }
}

export const deleteGoal = (goalId: string) =>
  reportedAction(() => apiFetch(goalPath(goalId), { method: 'DELETE' }), 'Delete failed');

export const approveSpec = (specId: string) =>
  reportedAction(() => post(`${specPath(specId)}/approve`), 'Approve failed');

export const reviseSpec = (specId: string, comment: string) =>
  reportedAction(() => post(`${specPath(specId)}/revise`, { comment }), 'Revise failed');

/** The goal is started again only once the reject was taken. */
export async function rejectSpec(spec: Pick<Spec, 'id' | 'goal_id'>, comment: string): Promise<ActionOutcome> {
  const rejected = await reportedAction(() => post(`${specPath(spec.id)}/reject`, { comment }), 'Reject failed');
  if (!rejected.ok) return rejected;
  try {
    await post(`${goalPath(spec.goal_id)}/start`);
  } catch {
    return { ok: false, error: null };
  }
  return { ok: true };
}

/** The notice an export ends with. */
export async function exportSpec(specId: string): Promise<{ type: 'success' | 'error'; message: string }> {
  try {
    const body = asRecord(await (await post(`${specPath(specId)}/export`, {})).json());
    const path = body && text(body, 'path');
    if (path) return { type: 'success', message: `Exported to ${path}` };
    return { type: 'error', message: answerErrorText(body, 'Export failed') };
  } catch {
    return { type: 'error', message: 'Export failed' };
  }
}

export async function retryGoal(goalId: string): Promise<ActionOutcome> {
  try {
    const response = await post(`${goalPath(goalId)}/start`);
    if (response.ok) return { ok: true };
    const answer = asRecord(await response.json());
    return { ok: false, error: answerErrorText(answer, 'Retry failed') };
  } catch {
    return { ok: false, error: 'Network error' };
  }
}

/** The text written so far of a design document, or null. */
export async function loadSpecContent(specId: string): Promise<string | null> {
  try {
    const body = asRecord(await (await apiFetch(specPath(specId))).json());
    return (body && text(body, 'content')) || null;
  } catch {
    return null;
  }
}

/** Only a whole port number and the preview's key make an address; the key opens it once. */
export function previewUrl(port: unknown, key: unknown): string | null {
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  if (typeof key !== 'string' || !key) return null;
  return `http://localhost:${port}/?${new URLSearchParams({ key }).toString()}`;
}

class PreviewRefused extends Error {}

async function previewStep(response: Response): Promise<Record<string, unknown>> {
  if (!response.ok) throw new PreviewRefused(await responseErrorText(response, 'Preview failed'));
  const body = asRecord(await response.json());
  if (!body) throw new PreviewRefused('Preview failed');
  return body;
}

/** Goal, project, preview server, then the window: a window of the host, or a browser tab. */
export async function openPreview(goal: Pick<Goal, 'id' | 'title'>): Promise<ActionOutcome> {
  try {
    const record = await previewStep(await apiFetch(goalPath(goal.id)));
    const projectId = text(record, 'project_id');
    if (!projectId) return { ok: false, error: 'Preview failed' };
    const project = readProject(await previewStep(await apiFetch(`/api/projects/${pathSegment(projectId)}`)));
    if (!project?.directory) return { ok: false, error: 'Preview failed' };
    const started = await previewStep(
      await post('/api/preview/start', { projectDir: project.directory, goalId: goal.id }),
    );
    const url = previewUrl(started.port, started.key);
    if (!url) return { ok: false, error: 'Preview failed' };
    const bridge = currentBridge();
    if (bridge) {
      await bridge.invoke(webviewCreateWindowCommand, {
        label: `preview-${goal.id}`,
        url,
        title: `Preview -- ${goal.title}`,
        width: 1280,
        height: 800,
      });
    } else {
      window.open(url, '_blank', 'noopener');
    }
    return { ok: true };
  } catch (error) {
    return { ok: false, error: error instanceof PreviewRefused ? error.message : 'Preview failed' };
  }
}
