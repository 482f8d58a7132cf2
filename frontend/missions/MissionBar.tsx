// The quick-mission sheet over every view: the active tab's mission from its composing to its
// result, and the one listener that follows every mission tab whether the sheet shows or not.
import { useEffect } from 'react';
import { useEventStreamStore } from '../shell/eventStream';
import { dragRegionAttribute } from '../shell/hostContract';
import { useActiveRun, useMissionStore } from '../shell/missionStore';
import { theme } from '../shell/theme';
import { launchMission } from './missionBar/launchMission';
import { MissionComposer } from './missionBar/MissionComposer';
import { MissionErrorBoundary } from './missionBar/MissionErrorBoundary';
import { handleMissionEvent, recheckRunningMission } from './missionBar/missionEvents';
import { MissionFailedPanel } from './missionBar/MissionFailedPanel';
import { MissionResultPanel } from './missionBar/MissionResultPanel';
import { MissionRunningPanel } from './missionBar/MissionRunningPanel';

export { MissionStrip } from './missionBar/MissionStrip';

/** How often a running tab's record is read again, in case its end event was missed. */
export const runningRecheckMs = 10_000;
const dragStripPx = 38;

const titles = { idle: 'Mission', running: 'Mission', complete: 'Mission complete', error: 'Mission failed' } as const;

/** Minimises a running mission; any other run is reset and the bar closes. */
export function closeMissionBar(): void {
  const store = useMissionStore.getState();
  const run = store.tabs.find((tab) => tab.id === store.activeTabId)?.run;
  if (run?.phase === 'running') {
    store.minimizeMission();
    return;
  }
  store.resetRun();
  useMissionStore.getState().closeBar();
}

function useMissionFollowing(): void {
  useEffect(() => useEventStreamStore.getState().onEvent(handleMissionEvent), []);
  useEffect(() => {
    const timer = setInterval(() => {
      for (const tab of useMissionStore.getState().tabs) {
        if (tab.run.phase === 'running' && tab.run.missionId) void recheckRunningMission(tab.run.missionId);
      }
    }, runningRecheckMs);
    return () => clearInterval(timer);
  }, []);
}

export function MissionBar() {
  useMissionFollowing();
  const barOpen = useMissionStore((state) => state.barOpen);
  const run = useActiveRun();
  if (!barOpen) return null;
  const running = run.phase === 'running';

  const panel = {
    idle: <MissionComposer onRun={(images) => void launchMission(images)} onClose={closeMissionBar} />,
    running: <MissionRunningPanel />,
    complete: <MissionResultPanel onClose={closeMissionBar} />,
    error: <MissionFailedPanel onClose={closeMissionBar} />,
  }[run.phase];

  return (
    <div
      data-modal-open=""
      data-testid="mission-backdrop"
      onClick={() => {
        if (!running) closeMissionBar();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 110,
        background: 'rgba(0,0,0,0.45)',
        backdropFilter: 'blur(8px)',
        WebkitBackdropFilter: 'blur(8px)',
      }}
    >
      <div {...{ [dragRegionAttribute]: '' }} style={{ height: dragStripPx }} />
      <div
        role="dialog"
        aria-label={titles[run.phase]}
        data-testid="mission-panel"
        onClick={(event) => event.stopPropagation()}
        style={{
          width: '100%',
          maxHeight: running ? '70vh' : '80vh',
          background: theme.bgSubtle,
          borderBottom: `1px solid ${theme.border}`,
          borderLeft: running && run.sandboxWrite ? `2px solid ${theme.warn}` : undefined,
          animation: 'missionSlideDown 300ms cubic-bezier(0.23, 1, 0.32, 1)',
          boxSizing: 'border-box',
        }}
      >
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            padding: '10px 16px',
            borderBottom: `1px solid ${theme.border}`,
          }}
        >
          <span style={{ color: theme.text, fontSize: 13, fontWeight: 600 }}>{titles[run.phase]}</span>
          <span style={{ flex: 1 }} />
          <button
            type="button"
            aria-label="Close"
            onClick={closeMissionBar}
            style={{ background: 'none', border: 'none', color: theme.textMuted, fontSize: 14, cursor: 'pointer' }}
          >
            x
          </button>
        </div>
        <MissionErrorBoundary>{panel}</MissionErrorBoundary>
      </div>
    </div>
  );
}

export default MissionBar;
