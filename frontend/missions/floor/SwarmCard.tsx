// A running swarm in the Implement lane: its summary, one chip per partition, and on a click the
// partitions' shares and tokens.
import { useState } from 'react';
import type { Swarm } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { partitionColor, partitionTokens, swarmSummary, thousands } from './floorLanes';

export function SwarmCard({ swarm }: { swarm: Swarm }) {
  const [open, setOpen] = useState(false);
  const { line, color, tokenTotal } = swarmSummary(swarm);
  return (
    <div
      data-testid={`swarm-card-${swarm.id}`}
      onClick={() => setOpen((shown) => !shown)}
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        padding: 12,
        flexShrink: 0,
        borderRadius: 8,
        background: 'rgba(255,255,255,0.02)',
        borderTop: `1px solid ${theme.border}`,
        borderRight: `1px solid ${theme.border}`,
        borderBottom: `1px solid ${theme.border}`,
        borderLeft: `3px solid ${color}`,
        cursor: 'pointer',
        fontFamily: theme.fontSans,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 11 }}>
        <span style={{ color: theme.accent, fontWeight: 700, letterSpacing: 1, fontSize: 10 }}>SWARM</span>
        <span style={{ color: theme.textMuted }}>
          {swarm.agentCount} agents / {swarm.partitionStrategy}
        </span>
        <span style={{ marginLeft: 'auto', color, fontWeight: 700, fontSize: 10, letterSpacing: 0.5 }}>{swarm.status.toUpperCase()}</span>
      </div>
      <div data-testid="swarm-summary" style={{ color: theme.text, fontSize: 12 }}>
        {line}
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {swarm.partitions.map((partition) => {
          const chip = partitionColor(partition.status);
          return (
            <span
              key={partition.id}
              data-testid={`swarm-partition-${partition.id}`}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 4,
                padding: '1px 6px',
                borderRadius: 999,
                fontSize: 10,
                fontFamily: theme.fontMono,
                color: chip,
                background: `${chip}10`,
                border: `1px solid ${chip}30`,
              }}
            >
              <span style={{ width: 5, height: 5, borderRadius: '50%', background: chip }} />
              {partition.adapter}
            </span>
          );
        })}
      </div>
      {open && (
        <div data-testid="swarm-detail" style={{ display: 'flex', flexDirection: 'column', gap: 4, paddingTop: 8, borderTop: `1px solid ${theme.border}`, fontSize: 11 }}>
          {swarm.partitions.map((partition) => (
            <div key={partition.id} style={{ display: 'flex', justifyContent: 'space-between', gap: 8, color: theme.textMuted }}>
              <span style={{ overflowWrap: 'anywhere' }}>{partition.description || `Partition ${partition.mergeOrder + 1}`}</span>
              <span style={{ fontFamily: theme.fontMono }}>{partitionTokens(partition.tokensUsed)}</span>
            </div>
          ))}
          <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, color: theme.textDim, fontSize: 10 }}>
            <span>{swarm.conflicts.length > 0 ? `${swarm.conflicts.length} conflict(s)` : 'No conflicts'}</span>
            <span style={{ fontFamily: theme.fontMono }}>{tokenTotal > 0 ? `${thousands(tokenTotal)}k tokens` : ''}</span>
          </div>
        </div>
      )}
    </div>
  );
}
