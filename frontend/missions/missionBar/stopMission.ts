// Stopping the active mission: the tab shows it stopped at once; a refused stop says so, since
// the agent may still be at work.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { useMissionStore } from '../../shell/missionStore';
import { refusalOf } from './missionRequests';
import { thrownErrorText } from '../../shell/errorText';

export const stoppedText = 'Mission stopped by user';
const alreadyEnded = 409;

export async function stopMission(missionId: string): Promise<void> {
  useMissionStore.getState().failMission(stoppedText);
  let refusal: string;
  try {
    const response = await apiFetch(`/api/missions/${pathSegment(missionId)}/stop`, { method: 'POST' });
    if (response.ok || response.status === alreadyEnded) return;
    refusal = (await refusalOf(response)) ?? `HTTP ${response.status}`;
  } catch (error) {
    refusal = thrownErrorText(error);
  }
  useMissionStore.getState().applyWSEventToTab(missionId, 'agent:error', `Stop failed: ${refusal}`);
}
