// The Floor: every agent run of the run store as a card in its pipeline lane, the running swarms,
// the pool's slots, and the minimised mission. Live events keep the runs current while it is shown.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useMissionStore } from '../../shell/missionStore';
import type { Swarm } from '../../shell/records/goalWorkspaceRecords';
import type { PoolStatus } from '../../shell/records/serverRecords';
import { useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { MissionStrip } from '../missionBar/MissionStrip';
import { floorLanes, isFloorEmpty, laneSignature, laneTitles, runningSwarmAgents } from './floorLanes';
import { FloorEmptyState, FloorHeader, Swimlane } from './FloorParts';
import { fetchPoolStatus, fetchRunningSwarms, pollEveryMs } from './floorRequests';
import { keepRunsCurrent } from './liveRuns';
import { isSwarmEvent } from './runEvents';

/** Runs `request` and hands its answer on only when no later request has answered first. */
function useLatestAnswer<T>(apply: (value: T) => void): (request: () => Promise<T | null>) => void {
  const asked = useRef(0);
  const answered = useRef(0);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return (request) => {
    const number = ++asked.current;
    void request().then((value) => {
      if (!shown.current || value === null || number < answered.current) return;
      answered.current = number;
      apply(value);
    });
  };
}

export default function Floor() {
  // The lanes depend on each run's id, role and status only, so output and token patches leave them be.
  const signature = useRunStore((state) => laneSignature(state.runs));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the signature stands for the store's runs
  const lanes = useMemo(() => floorLanes(useRunStore.getState().runs), [signature]);
  const [pool, setPool] = useState<PoolStatus | null>(null);
  const [swarms, setSwarms] = useState<Swarm[]>([]);
  const [now, setNow] = useState(() => Date.now());

  const askPool = useLatestAnswer<PoolStatus>((answer) => {
    setPool(answer);
    setNow(Date.now());
  });
  const askSwarms = useLatestAnswer<Swarm[]>((answer) => {
    setSwarms(answer);
    setNow(Date.now());
  });
  const polls = useRef({ askPool, askSwarms });
  polls.current = { askPool, askSwarms };

  useEffect(() => {
    const loadSwarms = () => polls.current.askSwarms(fetchRunningSwarms);
    const loadPool = () => polls.current.askPool(fetchPoolStatus);
    const stopRuns = keepRunsCurrent((event) => {
      if (!isSwarmEvent(event)) return false;
      loadSwarms();
      return true;
    });
    loadPool();
    loadSwarms();
    const poolTimer = setInterval(loadPool, pollEveryMs);
    const swarmTimer = setInterval(loadSwarms, pollEveryMs);
    return () => {
      stopRuns();
      clearInterval(poolTimer);
      clearInterval(swarmTimer);
    };
  }, []);

  const header = (
    <FloorHeader
      runningCount={lanes.runningCount}
      swarmAgents={runningSwarmAgents(swarms)}
      pool={pool}
      onNewMission={() => useMissionStore.getState().openBar()}
    />
  );

  if (isFloorEmpty(lanes, swarms)) {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', flex: 1, height: '100%', minHeight: 0, background: theme.bg }}>
        {header}
        <FloorEmptyState />
        <MissionStrip />
      </div>
    );
  }

  return (
    <div data-testid="floor-view" style={{ display: 'flex', flexDirection: 'column', flex: 1, height: '100%', minHeight: 0, background: theme.bg }}>
      {header}
      <div style={{ flex: 1, minHeight: 0, display: 'flex', overflowX: 'auto' }}>
        {laneTitles.map(([key, title], index) => (
          <div key={key} style={{ display: 'flex', flex: '1 1 0', minWidth: 260, borderLeft: index > 0 ? `1px solid ${theme.border}` : undefined }}>
            <Swimlane title={title} runIds={lanes[key]} now={now} {...(key === 'implement' ? { swarms } : {})} />
          </div>
        ))}
      </div>
      <MissionStrip />
    </div>
  );
}
