// How the mission bar follows its missions: live agent events applied to the tab that holds the
// mission, the check of a finished mission's record, and the notices for minimised missions.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import type { LiveEvent } from '../../shell/eventStream';
import { maxRecentMissions, type MissionTab, useMissionStore } from '../../shell/missionStore';
import { sendNotification } from '../../shell/notifications';
import { asRecord, type JsonRecord } from '../../shell/records/fields';
import { type MissionResult, toMissionResult } from '../../shell/records/missionRecords';
import { answerErrorText } from '../../shell/errorText';

const noticeLength = 80;

const tabOf = (missionId: string): MissionTab | undefined =>
  useMissionStore.getState().tabs.find((tab) => tab.run.missionId === missionId);

const countOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

async function missionRecord(missionId: string): Promise<JsonRecord | null> {
  try {
    const response = await apiFetch(`/api/missions/${pathSegment(missionId)}`);
    return asRecord(await response.json());
  } catch {
    return null;
  }
}

/** Every tab of the mission turns complete with `result`, which moves to the front of the recent list. */
export function applyCompletion(result: MissionResult): void {
  const state = useMissionStore.getState();
  const tab = state.tabs.find((candidate) => candidate.run.missionId === result.id);
  if (!tab) return;
  useMissionStore.setState({
    tabs: state.tabs.map((candidate) =>
      candidate.run.missionId === result.id
        ? { ...candidate, run: { ...candidate.run, phase: 'complete', result } }
        : candidate,
    ),
    recentMissions: [result, ...state.recentMissions.filter((entry) => entry.id !== result.id)].slice(
      0,
      maxRecentMissions,
    ),
  });
  if (tab.run.minimized) {
    sendNotification({
      title: 'Mission complete',
      body: result.intent.slice(0, noticeLength),
      priority: 'normal',
      tag: `mission-complete-${result.id}`,
      onClick: () => useMissionStore.getState().restoreMission(),
    });
  }
}

export function applyFailure(missionId: string, message: string): void {
  const tab = tabOf(missionId);
  useMissionStore.getState().applyWSEventToTab(missionId, 'agent:error', message);
  if (!tab?.run.minimized) return;
  sendNotification({
    title: 'Mission failed',
    body: (tab.run.intent || message).slice(0, noticeLength),
    priority: 'high',
    tag: `mission-error-${missionId}`,
    onClick: () => useMissionStore.getState().restoreMission(),
  });
}

/** Asked for every reported end of a mission, whether or not a tab holds it. */
export async function checkCompletion(missionId: string): Promise<void> {
  const record = await missionRecord(missionId);
  if (record?.status !== 'complete') return;
  const result = toMissionResult(record);
  if (result) applyCompletion(result);
}

/**
 * A running tab's record read again: an end whose event was missed (the socket was down) is
 * applied as the event would have been.
 */
export async function recheckRunningMission(missionId: string): Promise<void> {
  const record = await missionRecord(missionId);
  if (tabOf(missionId)?.run.phase !== 'running' || !record) return;
  if (record.status === 'complete') {
    const result = toMissionResult(record);
    if (result) applyCompletion(result);
  } else if (record.status === 'failed' || record.status === 'stopped') {
    applyFailure(missionId, answerErrorText(record, 'Unknown error'));
  }
}

export function handleMissionEvent(event: LiveEvent): void {
  const runId = event.runId;
  if (typeof runId !== 'string' || runId === '') return;
  const store = useMissionStore.getState();
  switch (event.type) {
    case 'agent:started':
      if (typeof event.adapter === 'string') store.applyWSEventToTab(runId, event.type, undefined, { adapter: event.adapter });
      return;
    case 'agent:stdout':
      if (typeof event.data === 'string' && event.data !== '') store.applyWSEventToTab(runId, event.type, event.data);
      return;
    case 'agent:token_update':
      store.applyWSEventToTab(runId, event.type, undefined, {
        tokensIn: countOf(event.tokensIn),
        tokensOut: countOf(event.tokensOut),
      });
      return;
    case 'agent:complete':
      // Only a mission's run has a mission record; the sidecar names the mission on its run's end.
      if (typeof event.missionId === 'string' && event.missionId !== '') void checkCompletion(event.missionId);
      return;
    case 'agent:error':
      applyFailure(runId, typeof event.message === 'string' && event.message !== '' ? event.message : 'Unknown error');
      return;
    default:
  }
}
