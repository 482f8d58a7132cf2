// Launching the active tab's mission: the request body built from its form fields, the request
// with or without images, and the tab's turn to running or failed.
import { type MissionRunState, useMissionStore } from '../../shell/missionStore';
import { postWithImages } from '../../shell/postWithImages';
import { asRecord } from '../../shell/records/fields';
import { postMission } from './missionRequests';

export const launchFailedText = 'Failed to start mission. Is the server running?';

/** The launch body, its keys in the order the sidecar documents them. */
export function launchBody(run: MissionRunState): Record<string, unknown> {
  const body: Record<string, unknown> = {
    intent: run.intent.trim(),
    mode: run.mode,
    contextInherit: run.contextInherited,
    sandboxWrite: run.sandboxWrite,
  };
  if (run.autoModel) {
    body.autoModel = true;
    body.optimizationStrategy = run.optimizationStrategy;
  } else {
    body.adapter = run.adapter;
    if (run.model) body.model = run.model;
  }
  if (run.tokenBudget > 0) body.tokenBudget = run.tokenBudget;
  if (run.projectId) {
    if (run.attachments.length > 0) body.attachments = [...run.attachments];
    body.projectId = run.projectId;
  }
  if (run.followUpContext) body.followUpContext = run.followUpContext;
  return body;
}

export function activeRun(): MissionRunState | undefined {
  const { tabs, activeTabId } = useMissionStore.getState();
  return tabs.find((tab) => tab.id === activeTabId)?.run;
}

export async function launchMission(images: readonly Blob[] = []): Promise<void> {
  const run = activeRun();
  if (!run || run.intent.trim() === '') return;
  const payload = launchBody(run);
  const store = useMissionStore.getState();
  let answer: Record<string, unknown> | null;
  try {
    const response =
      images.length > 0
        ? await postWithImages({ path: '/api/missions', payload, images })
        : await postMission(payload);
    answer = asRecord(await response.json());
  } catch {
    answer = null;
  }
  const id = answer?.id;
  if (typeof id === 'string' && id !== '') {
    store.startMission(id);
    if (typeof answer?.assignedAdapter === 'string') useMissionStore.getState().updateRunAdapter(answer.assignedAdapter);
    return;
  }
  // A refusal says why (a write run without a project, an agent not installed); only a launch
  // that got no readable answer blames the server.
  const refusal = answer?.error;
  store.failMission(typeof refusal === 'string' && refusal !== '' ? refusal : launchFailedText);
}
