// Tells the host how many agents are at work, for the tray's tooltip and activity picture, and
// puts the stores on the window for outside inspection.
import { currentBridge } from './hostBridge';
import { hostCommand } from './hostContract';
import { useMissionStore } from './missionStore';
import { useRunStore } from './runStore';
import { useUIStore } from './uiStore';

type Page = Window & Record<string, unknown>;

const runningRuns = () => useRunStore.getState().runs.filter((run) => run.status === 'running').length;
const runningMissions = () => useMissionStore.getState().tabs.filter((tab) => tab.run.phase === 'running').length;

/**
 * Subscribes the two reporters. Each reports when its own count changes, and both report running
 * runs plus running missions, so the tray does not depend on which store changed last.
 */
export function installAgentActivityReporters(scope: Window = window): () => void {
  const page = scope as Page;
  let reportedRuns = -1;
  let reportedMissions = 0;
  const report = () => {
    const bridge = currentBridge(scope);
    if (!bridge) return;
    const count = runningRuns() + runningMissions();
    bridge.invoke(hostCommand.setAgentsActive, { active: count > 0, count }).catch(() => {
      // The next change reports again.
    });
  };
  const stopRuns = useRunStore.subscribe(() => {
    const count = runningRuns();
    if (count === reportedRuns) return;
    reportedRuns = count;
    page.__kestrune_running_agents = count;
    report();
  });
  const stopMissions = useMissionStore.subscribe(() => {
    const count = runningMissions();
    if (count === reportedMissions) return;
    reportedMissions = count;
    page.__kestrune_mission_running = count > 0;
    report();
  });
  return () => {
    stopRuns();
    stopMissions();
  };
}

export function installStoreGlobals(scope: Window = window): void {
  const page = scope as Page;
  page.useMissionStore = useMissionStore;
  page.useUIStore = useUIStore;
  const existing = page.__zustand_stores__;
  page.__zustand_stores__ = { ...(typeof existing === 'object' && existing !== null ? existing : {}), ui: useUIStore };
}
