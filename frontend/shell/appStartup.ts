// The start-up work of the main window's page that keeps the stores current: the boot poll, the
// live event stream and its reactions, notifications, the network pause, running missions as
// tabs, and the poll for work awaiting review. Everything started here ends at unmount.
import { useEffect } from 'react';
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

export interface ShellStartupOptions {
  /** Receives the sidecar's learning-mode setting from each boot poll; must not change between renders. */
  onLearningMode?: (on: boolean) => void;
}

export function useShellStartup({ onLearningMode }: ShellStartupOptions = {}): void {
  useEffect(() => {
    const stopBootPoll = bootPoll({ onLearningMode });
    // The switches for tracking and notifications must be known before either acts.
    void knownSettings();
    const address = streamAddress(window.location);
    const stream = useEventStreamStore.getState();
    if (address) stream.connect(address);
    void initNotifications();
    const stopNetworkPause = startNetworkPauseOnDemand();
    void restoreRunningMissions();
    const stopReactions = stream.onEvent(reactToLiveEvent);
    return () => {
      stopBootPoll();
      if (address) useEventStreamStore.getState().disconnect();
      stopNetworkPause();
      stopReactions();
    };
    // Once per mount: `onLearningMode` is expected to be a state setter, which never changes.
  }, []);

  const connected = useEventStreamStore((state) => state.connected);
  useEffect(() => startAwaitingReviewPoll(connected), [connected]);
}
