// A goal's swarm: the panel of a loaded swarm with its partitions, and the dialog that deploys one.
import { useState } from 'react';
import { isSwarmInProgress, type Swarm, type SwarmPartition } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { swarmStrategies, type SwarmStrategy } from './goalDetailRequests';

function partitionColor(status: string): string {
  if (status === 'verified') return theme.success;
  if (status === 'running') return theme.claude;
  if (status === 'failed') return theme.error;
  return theme.textDim;
}

/** 1234 tokens read "1.2k"; none read nothing. */
export function tokenCount(tokensUsed: number): string {
  return tokensUsed > 0 ? `${(tokensUsed / 1000).toFixed(1)}k` : '';
}

function PartitionChip({ partition }: { partition: SwarmPartition }) {
  const color = partitionColor(partition.status);
  const tokens = tokenCount(partition.tokensUsed);
  return (
    <span
      data-testid={`swarm-partition-${partition.id}`}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 5,
        fontFamily: theme.fontMono,
        fontSize: 10,
        color,
        background: `${color}10`,
        border: `1px solid ${color}25`,
        borderRadius: 5,
        padding: '2px 7px',
      }}
    >
      <span style={{ width: 5, height: 5, borderRadius: '50%', background: color }} />
      {`${partition.adapter} -- ${partition.description || partition.status}`}
      {tokens && <span style={{ opacity: 0.7 }}>{tokens}</span>}
    </span>
  );
}

export function SwarmPanel({ swarm, onAbort }: { swarm: Swarm; onAbort: () => void }) {
  const chip =
    swarm.status === 'complete' ? theme.success : swarm.status === 'failed' ? theme.error : theme.claude;
  return (
    <div
      data-testid="swarm-status-panel"
      style={{
        marginTop: 12,
        padding: '10px 12px',
        background: `${theme.claude}08`,
        border: `1px solid ${theme.claude}20`,
        borderRadius: 8,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 11 }}>
        <span style={{ color: theme.claude, fontFamily: theme.fontMono, fontWeight: 600 }}>SWARM</span>
        <span style={{ color: theme.textMuted }}>{`${swarm.agentCount} agents / ${swarm.partitionStrategy}`}</span>
        <span
          data-testid="swarm-status"
          style={{
            fontSize: 9,
            textTransform: 'uppercase',
            color: chip,
            background: `${chip}15`,
            borderRadius: 4,
            padding: '1px 6px',
          }}
        >
          {swarm.status}
        </span>
        <span style={{ flex: 1 }} />
        {isSwarmInProgress(swarm) && (
          <button
            type="button"
            data-testid="swarm-abort-btn"
            onClick={onAbort}
            style={{
              color: theme.error,
              background: `${theme.error}10`,
              border: `1px solid ${theme.error}20`,
              borderRadius: 5,
              fontSize: 11,
              padding: '3px 10px',
              cursor: 'pointer',
            }}
          >
            Abort
          </button>
        )}
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 8 }}>
        {swarm.partitions.map((partition) => (
          <PartitionChip key={partition.id} partition={partition} />
        ))}
      </div>
      {swarm.conflicts.length > 0 && (
        <div style={{ color: theme.warn, fontSize: 11, marginTop: 6 }}>
          {`${swarm.conflicts.length} conflict(s) detected`}
        </div>
      )}
    </div>
  );
}

export interface SwarmDeployDialogProps {
  agentCount: number;
  strategy: SwarmStrategy;
  deploying: boolean;
  onAgentCount: (count: number) => void;
  onStrategy: (strategy: SwarmStrategy) => void;
  onDeploy: () => void;
  onClose: () => void;
}

export function SwarmDeployDialog(props: SwarmDeployDialogProps) {
  const [cancelHovered, setCancelHovered] = useState(false);
  return (
    <div
      data-modal-open=""
      onClick={props.onClose}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 300,
        background: 'rgba(0,0,0,0.5)',
        backdropFilter: 'blur(6px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        data-testid="swarm-deploy-modal"
        role="dialog"
        aria-label="Deploy Swarm"
        onClick={(event) => event.stopPropagation()}
        style={{
          width: 420,
          maxWidth: 'calc(100vw - 32px)',
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 14,
          padding: 20,
          boxSizing: 'border-box',
        }}
      >
        <div style={{ fontSize: 15, fontWeight: 600, color: theme.text }}>Deploy Swarm</div>
        <p style={{ fontSize: 12, color: theme.textMuted, lineHeight: 1.5 }}>
          Deploy multiple agents in parallel on this goal. Each agent works on a separate part of the codebase, then
          changes are merged and verified together.
        </p>
        <label style={{ display: 'block', fontSize: 12, color: theme.text, marginTop: 12 }}>
          {`Agent count: ${props.agentCount}`}
          <input
            type="range"
            data-testid="swarm-agent-slider"
            min={2}
            max={5}
            step={1}
            value={props.agentCount}
            onChange={(event) => props.onAgentCount(Number(event.target.value))}
            style={{ width: '100%', accentColor: theme.claude, marginTop: 6 }}
          />
        </label>
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 10, color: theme.textDim }}>
          {[2, 3, 4, 5].map((tick) => (
            <span key={tick}>{tick}</span>
          ))}
        </div>
        <div style={{ fontSize: 12, color: theme.text, marginTop: 14 }}>Partition strategy</div>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 6, marginTop: 6 }}>
          {swarmStrategies.map((strategy) => {
            const chosen = strategy === props.strategy;
            return (
              <button
                key={strategy}
                type="button"
                data-testid={`swarm-strategy-${strategy}`}
                aria-pressed={chosen}
                onClick={() => props.onStrategy(strategy)}
                style={{
                  fontSize: 11,
                  padding: '6px 0',
                  borderRadius: 6,
                  cursor: 'pointer',
                  color: chosen ? theme.claude : theme.textMuted,
                  background: chosen ? `${theme.claude}18` : 'transparent',
                  border: `1px solid ${chosen ? `${theme.claude}40` : theme.border}`,
                }}
              >
                {strategy.charAt(0).toUpperCase() + strategy.slice(1)}
              </button>
            );
          })}
        </div>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 18 }}>
          <button
            type="button"
            onClick={props.onClose}
            onMouseEnter={() => setCancelHovered(true)}
            onMouseLeave={() => setCancelHovered(false)}
            style={{
              background: 'transparent',
              color: cancelHovered ? theme.text : theme.textMuted,
              border: `1px solid ${theme.border}`,
              borderRadius: 6,
              fontSize: 12,
              padding: '6px 14px',
              cursor: 'pointer',
            }}
          >
            Cancel
          </button>
          <button
            type="button"
            data-testid="swarm-deploy-confirm"
            disabled={props.deploying}
            onClick={props.onDeploy}
            style={{
              background: theme.claude,
              color: '#fff',
              border: 'none',
              borderRadius: 6,
              fontSize: 12,
              fontWeight: 600,
              padding: '6px 14px',
              cursor: props.deploying ? 'default' : 'pointer',
              opacity: props.deploying ? 0.6 : 1,
            }}
          >
            {props.deploying ? 'Deploying...' : 'Deploy'}
          </button>
        </div>
      </div>
    </div>
  );
}
