// The composer's requests: the profile list with its tries, the create body, and create then start.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { postWithImages } from '../../shell/postWithImages';
import { asRecord, text } from '../../shell/records/fields';
import { type PipelineProfile, readPipelineProfile } from '../../shell/records/serverRecords';
import { responseErrorText } from '../../shell/errorText';

export const profileTries = 6;

/** The pause after the given number of failed tries: 1200 ms after the first, 400 ms more each time. */
export function profileRetryDelayMs(triesMade: number): number {
  return 800 + 400 * triesMade;
}

/** One try: the profiles, or null when the answer is refused, unreadable or empty. */
export async function fetchProfiles(): Promise<PipelineProfile[] | null> {
  try {
    const response = await apiFetch('/api/profiles');
    if (!response.ok) return null;
    const data = asRecord(await response.json())?.data ?? [];
    if (!Array.isArray(data)) return null;
    const profiles = data.map(readPipelineProfile).filter((profile): profile is PipelineProfile => profile !== null);
    return profiles.length > 0 ? profiles : null;
  } catch {
    return null;
  }
}

export type OptimizationStrategy = 'auto' | 'quality' | 'efficient';

export interface GoalDraft {
  title: string;
  details: string;
  profileId: string;
  branch: string;
  strategy: OptimizationStrategy;
  autoModel: boolean;
  isolation: boolean;
  projectId: string | null;
}

/** The create body, its keys in the order the sidecar documents them. */
export function goalCreateBody(draft: GoalDraft): Record<string, unknown> {
  const title = draft.title.trim();
  const body: Record<string, unknown> = {
    title,
    description: draft.details.trim() || title,
    pipelineProfileId: draft.profileId,
    targetBranch: draft.branch.trim() || 'main',
    optimizationStrategy: draft.strategy,
    autoModel: draft.autoModel,
  };
  if (draft.projectId) {
    body.projectId = draft.projectId;
    if (draft.isolation) body.sandbox = true;
  }
  return body;
}

export type CreateOutcome = { ok: true; goalId: string } | { ok: false; error: string };

export const createFailureText = 'Failed to create goal';
export const startFailureText = 'Failed to start goal';

export async function createGoal(body: Record<string, unknown>, images: readonly Blob[]): Promise<CreateOutcome> {
  const response =
    images.length > 0
      ? await postWithImages({ path: '/api/goals', payload: body, images })
      : await apiFetch('/api/goals', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        });
  if (!response.ok) return { ok: false, error: await responseErrorText(response, createFailureText) };
  const created = asRecord(await response.json());
  const goalId = created && text(created, 'id');
  // Without an id there is nothing to start or to open.
  return goalId ? { ok: true, goalId } : { ok: false, error: createFailureText };
}

/** Null once the goal has started, else the text to show. */
export async function startGoal(goalId: string): Promise<string | null> {
  const response = await apiFetch(`/api/goals/${pathSegment(goalId)}/start`, { method: 'POST' });
  return response.ok ? null : responseErrorText(response, startFailureText);
}
