// The pipeline profiles' requests. Each change goes into the server store's list, which the
// settings view shows; a refused "Set default" reads the list again from the sidecar.
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { pathSegment } from '../shell/apiPath';
import { listOf } from '../shell/records/fields';
import {
  type PipelineProfile,
  pipelineStages,
  readPipelineProfile,
  type StageAgentKey,
  type StageModelKey,
} from '../shell/records/serverRecords';
import { useServerStore } from '../shell/serverStore';

const jsonHeaders = { 'Content-Type': 'application/json' };

/** The key a change request uses for a profile's stored key; a key it does not know is sent unchanged. */
export const profileKeyMap: Readonly<Record<string, string>> = Object.fromEntries(
  pipelineStages.flatMap((stage) => [
    [stage.agentKey, stage.changeAgentKey],
    [stage.modelKey, stage.changeModelKey],
  ]),
);

export function modelKeyOf(agentKey: StageAgentKey): StageModelKey {
  return agentKey.replace(/_agent$/, '_model') as StageModelKey;
}

function profilePath(profileId: string, rest = ''): string {
  return `/api/profiles/${pathSegment(profileId)}${rest}`;
}

/** The store's list as it is now, the list on screen standing in while the store has none. */
function currentProfiles(shown: readonly PipelineProfile[]): PipelineProfile[] {
  const stored = useServerStore.getState().profiles;
  return stored.length > 0 ? stored : [...shown];
}

/** Sends one key's new value; whatever the answer, the store's profile then holds it. */
export async function setProfileValue(
  profileId: string,
  key: StageAgentKey | StageModelKey,
  value: string | null,
  shown: readonly PipelineProfile[],
): Promise<void> {
  try {
    await apiFetch(profilePath(profileId), {
      method: 'PATCH',
      headers: jsonHeaders,
      body: JSON.stringify({ [profileKeyMap[key] ?? key]: value }),
    });
  } catch {
    // shown as chosen; the next refresh brings back what the sidecar holds
  }
  useServerStore
    .getState()
    .setProfiles(currentProfiles(shown).map((profile) => (profile.id === profileId ? { ...profile, [key]: value } : profile)));
}

async function rereadProfiles(): Promise<void> {
  try {
    const response = await apiFetch('/api/profiles');
    if (!response.ok) return;
    const result = await apiJson(response);
    if (result.ok) useServerStore.getState().setProfiles(listOf(result.data, 'data', readPipelineProfile));
  } catch {
    // the list stays as shown
  }
}

/** Shows the profile as the only default at once; a refusal reads the list again. */
export async function setDefaultProfile(profileId: string, shown: readonly PipelineProfile[]): Promise<void> {
  useServerStore
    .getState()
    .setProfiles(currentProfiles(shown).map((profile) => ({ ...profile, is_default: profile.id === profileId ? 1 : 0 })));
  let refused: boolean;
  try {
    refused = !(await apiFetch(profilePath(profileId, '/set-default'), { method: 'POST' })).ok;
  } catch {
    refused = true;
  }
  if (refused) await rereadProfiles();
}

/** Sends the name as typed; true when the new profile was appended to the store's list. */
export async function createProfile(name: string, shown: readonly PipelineProfile[]): Promise<boolean> {
  try {
    const response = await apiFetch('/api/profiles', { method: 'POST', headers: jsonHeaders, body: JSON.stringify({ name }) });
    if (!response.ok) return false;
    const result = await apiJson(response);
    const profile = result.ok ? readPipelineProfile(result.data) : null;
    if (!profile) return false;
    useServerStore.getState().setProfiles([...currentProfiles(shown), profile]);
    return true;
  } catch {
    return false;
  }
}
