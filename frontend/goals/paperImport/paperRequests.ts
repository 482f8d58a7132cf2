// The paper import's requests. A user's action resolves to its result or to the text to show;
// the list reads and the polling give null on any failure.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf } from '../../shell/records/fields';
import { type Paper, type PlanStep, readPaper, readPlanStep } from '../../shell/records/paperRecords';
import { type Project, readProject } from '../../shell/records/pipelineRecords';
import { type PipelineProfile, readPipelineProfile } from '../../shell/records/serverRecords';
import { responseErrorText } from '../../shell/errorText';

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

const jsonHeaders = { 'Content-Type': 'application/json' };

/** Sends one action; a thrown request or an unreadable OK answer gives `networkText`. */
async function action<T>(
  path: string,
  body: unknown,
  fallback: string,
  networkText: string,
  read: (answer: unknown) => T,
): Promise<Outcome<T>> {
  try {
    const response = await apiFetch(
      path,
      body === undefined ? { method: 'POST' } : { method: 'POST', headers: jsonHeaders, body: JSON.stringify(body) },
    );
    if (!response.ok) return { ok: false, error: await responseErrorText(response, fallback) };
    return { ok: true, value: read(await response.json()) };
  } catch {
    return { ok: false, error: networkText };
  }
}

const paperPath = (paperId: string) => `/api/papers/${pathSegment(paperId)}`;

export const networkErrorText = 'Network error.';

export interface PaperSource {
  sourceType: 'url' | 'abstract';
  sourceValue: string;
  /** Left out of the body when empty. */
  projectId: string;
}

export function importPaper(source: PaperSource): Promise<Outcome<Paper>> {
  const body: Record<string, string> = { sourceType: source.sourceType, sourceValue: source.sourceValue };
  if (source.projectId !== '') body.projectId = source.projectId;
  return action('/api/papers', body, 'Import failed.', 'Network error. Is the Kestrune server running?', (answer) => {
    const paper = readPaper(answer);
    if (!paper) throw new Error('The imported paper has no id.');
    return paper;
  });
}

export function startAnalysis(paperId: string): Promise<Outcome<null>> {
  return action(`${paperPath(paperId)}/analyze`, undefined, 'Could not start analysis.', networkErrorText, () => null);
}

export interface Plan {
  planId: string | null;
  steps: PlanStep[];
}

export function createPlan(paperId: string): Promise<Outcome<Plan>> {
  return action(`${paperPath(paperId)}/plan`, undefined, 'Could not create plan.', networkErrorText, (answer) => {
    const planId = asRecord(answer)?.plan_id;
    return { planId: typeof planId === 'string' ? planId : null, steps: listOf(answer, 'steps', readPlanStep) };
  });
}

export interface Implementation {
  stepIds: string[];
  projectId: string;
  pipelineProfileId: string;
}

export function implementSteps(paperId: string, implementation: Implementation): Promise<Outcome<string[]>> {
  return action(
    `${paperPath(paperId)}/implement`,
    implementation,
    'Could not start implementation.',
    networkErrorText,
    (answer) => {
      const ids = asRecord(answer)?.goalIds;
      return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
    },
  );
}

export async function pollPaper(paperId: string): Promise<Paper | null> {
  try {
    const response = await apiFetch(paperPath(paperId));
    return response.ok ? readPaper(await response.json()) : null;
  } catch {
    return null;
  }
}

async function readList(path: string, keys: readonly string[]): Promise<unknown[] | null> {
  try {
    const response = await apiFetch(path);
    if (!response.ok) return null;
    const answer = asRecord(await response.json());
    const key = keys.find((candidate) => Array.isArray(answer?.[candidate]));
    return key === undefined ? [] : (answer![key] as unknown[]);
  } catch {
    return null;
  }
}

export async function fetchPaperProjects(): Promise<Project[] | null> {
  const list = await readList('/api/projects', ['data', 'projects']);
  return list && list.map(readProject).filter((project): project is Project => project !== null);
}

export async function fetchPipelineProfiles(): Promise<PipelineProfile[] | null> {
  const list = await readList('/api/pipeline-profiles', ['data']);
  return list && list.map(readPipelineProfile).filter((profile): profile is PipelineProfile => profile !== null);
}
