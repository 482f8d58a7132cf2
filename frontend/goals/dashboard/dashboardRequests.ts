// The workspace's requests: its projects, the survey behind the reverse design document prompt,
// the start of that document and the document stored once written, and the user's name from the
// server configuration.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf } from '../../shell/records/fields';
import { type ProjectSpec, readProjectSpec } from '../../shell/records/goalWorkspaceRecords';
import { type Project, readProject } from '../../shell/records/pipelineRecords';
import type { ProjectSurvey } from './dashboardRules';
import { answerErrorText } from '../../shell/errorText';

/** The sidecar's projects in its order; null when they cannot be read. */
export async function fetchProjects(): Promise<Project[] | null> {
  try {
    const response = await apiFetch('/api/projects');
    if (!response.ok) return null;
    return listOf(await response.json(), 'data', readProject);
  } catch {
    return null;
  }
}

async function okBody(path: string): Promise<Record<string, unknown> | null> {
  const response = await apiFetch(path);
  if (!response.ok) return null;
  return asRecord(await response.json());
}

const projectSpecPath = (projectId: string) => `/api/projects/${pathSegment(projectId)}/spec`;

/**
 * The reads at once; an answer that is not OK counts as no goals, an empty tree or no stored
 * document. Throws when a request fails.
 */
export async function surveyProject(projectId: string): Promise<ProjectSurvey> {
  const goalsQuery = new URLSearchParams({ projectId, limit: '1' });
  const [goals, files, spec] = await Promise.all([
    okBody(`/api/goals?${goalsQuery.toString()}`),
    okBody(`/api/projects/${pathSegment(projectId)}/files?depth=2`),
    okBody(projectSpecPath(projectId)),
  ]);
  const tree = files?.tree;
  return {
    goalTotal: goals?.total,
    topLevel: Array.isArray(tree) ? tree.map((entry) => asRecord(entry) ?? {}) : [],
    hasStoredSpec: readProjectSpec(spec) !== null,
  };
}

/** The project's stored reverse design document; null when it has none or it cannot be read. */
export async function fetchProjectSpec(projectId: string): Promise<ProjectSpec | null> {
  try {
    return readProjectSpec(await okBody(projectSpecPath(projectId)));
  } catch {
    return null;
  }
}

export const reverseSpecFailedText = 'Could not start the analysis.';

export type ReverseSpecStart = { started: true; runId: string | null } | { started: false; error: string };

/** Starts the reverse design document: the id of the run that writes it, or the text saying why not. */
export async function startReverseSpec(projectId: string): Promise<ReverseSpecStart> {
  try {
    const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/reverse-spec`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ scope: 'full' }),
    });
    const answer = asRecord(await response.json().catch(() => null));
    if (response.ok) return { started: true, runId: typeof answer?.runId === 'string' ? answer.runId : null };
    return { started: false, error: answerErrorText(answer, reverseSpecFailedText) };
  } catch {
    return { started: false, error: reverseSpecFailedText };
  }
}

/** The configuration's `userName`; empty when there is none or it cannot be read. */
export async function fetchConfiguredUserName(): Promise<string> {
  try {
    const response = await apiFetch('/api/config');
    if (!response.ok) return '';
    const name = asRecord(await response.json())?.userName;
    return typeof name === 'string' ? name : '';
  } catch {
    return '';
  }
}
