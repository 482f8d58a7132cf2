// The start-up work of the main window's page that keeps the stores current: the boot poll, the
// live event stream and its reactions, notifications, the network pause, running missions as
// tabs, and the poll for work awaiting review. Each step returns what stops it; the frame runs
// them in its own order, between steps of its own.
import { useEffect } from 'react';
import { loadAgentLabels } from './agentLabels';
import { apiFetch } from './apiFetch';
import { apiJson } from './apiJson';
import { bootPoll } from './bootPoll';
import { streamAddress, useEventStreamStore } from './eventStream';
import { reactToLiveEvent } from './liveEventReactions';
import { restoreRunningMissions } from './missionStore';
import type { NetworkPauseHandle } from './networkPause';
import { initNotifications } from './notifications';
import { asRecord } from './records/fields';
import { type Goal, readGoal } from './records/pipelineRecords';
import { startAwaitingReviewPoll } from './reviewStore';
import { knownSettings } from './serverStore';

async function activeGoals(): Promise<Goal[]> {
  try {
    const response = await apiFetch(`/api/goals?${new URLSearchParams({ limit: '50' })}`);
    if (!response.ok) return [];
    const result = await apiJson(response);
    const data = result.ok ? asRecord(result.data)?.data : undefined;
    return Array.isArray(data) ? data.map(readGoal).filter((goal): goal is Goal => goal !== null) : [];
  } catch {
    return [];
  }
}

function startNetworkPauseOnDemand(): () => void {
  let handle: NetworkPauseHandle | undefined;
  let stopped = false;
  import('./networkPause')
    .then(({ startNetworkPause }) => {
      if (stopped) return;
      handle = startNetworkPause({
        getActiveGoals: activeGoals,
        onPaused: (ids) => {
          if (ids.length > 0) console.info(`[network-pause] Auto-paused ${ids.length} goal(s) due to network loss`);
        },
        onBackOnline: (ids) => {
          if (ids.length > 0) console.info(`[network-pause] Back online; ${ids.length} goal(s) await confirmation to resume`);
        },
      });
    })
    .catch(() => {
      // Without the module goals are simply not paused on a network loss.
    });
  return () => {
    stopped = true;
    handle?.stop();
  };
}

/** Starts the boot poll; `onLearningMode` receives the sidecar's learning-mode setting from each run. */
export function startBootPoll(onLearningMode?: (on: boolean) => void): () => void {
  const stop = bootPoll({ onLearningMode });
  // The switches for tracking and notifications must be known before either acts.
  void knownSettings();
  return stop;
}

/**
 * Connects the live event stream where the page allows one, then starts desktop notifications,
 * reads the agents' names, starts the network pause and a tab for each running mission. Returns the stop function.
 */
export function startLiveWork(): () => void {
  const address = streamAddress(window.location);
  if (address) useEventStreamStore.getState().connect(address);
  void initNotifications();
  void loadAgentLabels();
  const stopNetworkPause = startNetworkPauseOnDemand();
  void restoreRunningMissions();
  return () => {
    if (address) useEventStreamStore.getState().disconnect();
    stopNetworkPause();
  };
}

/** Turns live events into toasts and review requests; returns the function that stops it. */
export function startLiveEventReactions(): () => void {
  return useEventStreamStore.getState().onEvent(reactToLiveEvent);
}

/** Polls for work awaiting review while the live stream is down, following its `connected` flag. */
export function useAwaitingReviewPoll(): void {
  const connected = useEventStreamStore((state) => state.connected);
  useEffect(() => startAwaitingReviewPoll(connected), [connected]);
}
