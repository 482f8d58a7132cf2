// The Floor's header, its empty state and its lanes.
import { memo, useState } from 'react';
import { modKeyLabel } from '../../shell/displayHelpers';
import type { Swarm } from '../../shell/records/goalWorkspaceRecords';
import type { PoolStatus } from '../../shell/records/serverRecords';
import { useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { AgentCard } from './AgentCard';
import { agentCountText, poolStatusText, runById } from './floorLanes';
import { SwarmCard } from './SwarmCard';
import { EmptyStateMark } from '../shared/EmptyStateMark';

const keyChip = {
  padding: '1px 5px',
  borderRadius: theme.radiusXs,
  border: `1px solid ${theme.border}`,
  fontFamily: theme.fontMono,
  fontSize: 10,
  color: theme.textMuted,
} as const;

export interface FloorHeaderProps {
  runningCount: number;
  swarmAgents: number;
  pool: PoolStatus | null;
  onNewMission: () => void;
}

export function FloorHeader({ runningCount, swarmAgents, pool, onNewMission }: FloorHeaderProps) {
  const [hovered, setHovered] = useState(false);
  return (
    <header
      data-testid="floor-header"
      style={{
        display: 'flex',
        alignItems: 'center',
        flexWrap: 'wrap',
        gap: 12,
        padding: '12px 20px',
        background: 'rgba(18, 18, 26, 0.65)',
        backdropFilter: 'blur(12px)',
        borderBottom: `1px solid ${theme.border}`,
        fontFamily: theme.fontSans,
      }}
    >
      {runningCount > 0 && (
        <span style={{ width: 8, height: 8, borderRadius: '50%', background: theme.success, animation: 'pulse 2s ease-in-out infinite' }} />
      )}
      <span data-testid="floor-agent-count" style={{ color: theme.text, fontSize: 13, fontWeight: 600 }}>
        {agentCountText(runningCount, swarmAgents)}
      </span>
      {pool && (
        <span
          data-testid="floor-pool-status"
          style={{ padding: '2px 8px', borderRadius: 999, border: `1px solid ${theme.border}`, color: theme.textMuted, fontSize: 11, fontFamily: theme.fontMono }}
        >
          {poolStatusText(pool)}
        </span>
      )}
      <button
        type="button"
        data-testid="floor-kestrune-btn"
        onClick={onNewMission}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        style={{
          marginLeft: 'auto',
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '6px 12px',
          borderRadius: 8,
          background: `${theme.accent}${hovered ? '28' : '18'}`,
          border: `1px solid ${theme.accent}${hovered ? '50' : '30'}`,
          color: theme.accent,
          fontSize: 12,
          fontWeight: 600,
          cursor: 'pointer',
        }}
      >
        <span aria-hidden="true">+</span>
        <span>New Mission</span>
        <span style={{ ...keyChip, color: theme.accent, borderColor: `${theme.accent}30` }}>{modKeyLabel}+M</span>
      </button>
    </header>
  );
}

export function FloorEmptyState() {
  return (
    <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 12, padding: 24, textAlign: 'center' }}>
      <EmptyStateMark letters="Fl" />
      <h2 style={{ margin: 0, color: theme.text, fontSize: 16 }}>No active agents</h2>
      <p style={{ margin: 0, maxWidth: 320, color: theme.textDim, fontSize: 13, lineHeight: 1.5 }}>
        Create a goal to start kestruning agents, or import an existing session.
      </p>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, color: theme.textDim, fontSize: 11 }}>
        <span style={keyChip}>{modKeyLabel}+N</span>
        <span>New Goal</span>
        <span style={{ color: theme.textFaint }}>|</span>
        <span style={keyChip}>{modKeyLabel}+K</span>
        <span>Navigate</span>
      </div>
    </div>
  );
}

// One card per run id: the card reads its own run, so a patch of one run redraws one card.
const RunCardSlot = memo(function RunCardSlot({ runId, now }: { runId: string; now: number }) {
  const run = useRunStore((state) => runById(state.runs, runId));
  return run ? <AgentCard run={run} now={now} /> : null;
});

export interface SwimlaneProps {
  title: string;
  runIds: readonly string[];
  swarms?: readonly Swarm[];
  now: number;
}

export const Swimlane = memo(function Swimlane({ title, runIds, swarms = [], now }: SwimlaneProps) {
  const count = runIds.length + swarms.length;
  return (
    <section
      data-testid={`swimlane-${title.toLowerCase()}`}
      aria-label={title}
      style={{ flex: '1 1 0', minWidth: 260, display: 'flex', flexDirection: 'column', minHeight: 0 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', padding: '10px 14px', borderBottom: `1px solid ${theme.border}` }}>
        <span style={{ color: theme.textMuted, fontSize: 11, fontWeight: 700, letterSpacing: 1 }}>{title.toUpperCase()}</span>
        <span
          data-testid="swimlane-count"
          style={{ minWidth: 18, padding: '0 6px', borderRadius: 999, background: theme.bgSubtle, color: theme.textMuted, fontSize: 10, textAlign: 'center', fontFamily: theme.fontMono }}
        >
          {count}
        </span>
      </div>
      <div style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 10, padding: 12 }}>
        {count === 0 && <div style={{ margin: 'auto', color: theme.textDim, fontSize: 12 }}>Idle</div>}
        {swarms.map((swarm) => (
          <SwarmCard key={swarm.id} swarm={swarm} />
        ))}
        {runIds.map((runId) => (
          <RunCardSlot key={runId} runId={runId} now={now} />
        ))}
      </div>
    </section>
  );
});
