// Loaded on demand by the main component: when the network stays lost, running goals are paused
// so their agents do not fail one after another.
import { apiFetch } from './apiFetch';
import { pathSegment } from './apiPath';
import { canPauseGoal, type Goal } from './records/pipelineRecords';

export interface NetworkPauseOptions {
  getActiveGoals: () => Promise<Array<Pick<Goal, 'id' | 'status'>>>;
  thresholdMs?: number;
  onPaused?: (goalIds: string[]) => void;
  onBackOnline?: (goalIds: string[]) => void;
  scope?: Window;
}

export interface NetworkPauseHandle {
  stop: () => void;
  triggerOfflineForTest: () => Promise<void>;
  isArmed: () => boolean;
}

async function pauseGoal(goalId: string): Promise<boolean> {
  try {
    const response = await apiFetch(`/api/goals/${pathSegment(goalId)}/pause`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ reason: 'network' }),
    });
    return response.ok;
  } catch {
    return false;
  }
}

export function startNetworkPause(options: NetworkPauseOptions): NetworkPauseHandle {
  const scope = options.scope ?? window;
  const thresholdMs = options.thresholdMs ?? 5000;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pausedIds: string[] = [];

  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const pausePass = async () => {
    timer = undefined;
    let goals: Array<Pick<Goal, 'id' | 'status'>>;
    try {
      goals = await options.getActiveGoals();
    } catch {
      goals = [];
    }
    const paused: string[] = [];
    for (const goal of goals.filter(canPauseGoal)) {
      if (await pauseGoal(goal.id)) paused.push(goal.id);
    }
    pausedIds = paused;
    options.onPaused?.(paused);
  };

  const onOffline = () => {
    if (timer === undefined) timer = setTimeout(() => void pausePass(), thresholdMs);
  };
  const onOnline = () => {
    cancelTimer();
    if (pausedIds.length === 0) return;
    const ids = pausedIds;
    pausedIds = [];
    options.onBackOnline?.(ids);
  };

  scope.addEventListener('offline', onOffline);
  scope.addEventListener('online', onOnline);

  return {
    stop: () => {
      cancelTimer();
      scope.removeEventListener('offline', onOffline);
      scope.removeEventListener('online', onOnline);
    },
    triggerOfflineForTest: () => {
      cancelTimer();
      return pausePass();
    },
    isArmed: () => timer !== undefined,
  };
}
