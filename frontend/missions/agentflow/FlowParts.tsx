// One goal's pipeline as a small graph: the goal, its specifications, its tasks, and the detail of
// the node chosen.
import { useState } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import { breathes, type FlowGoal, type FlowSpec, type FlowTask, isDashed, isFlowTask, nodeLook, specLabel } from './flowModel';

export interface FlowNodeProps {
  label: string;
  sublabel?: string;
  status: string;
  onClick?: () => void;
  selected: boolean;
}

export function FlowNode({ label, sublabel, status, onClick, selected }: FlowNodeProps) {
  const { color, glyph } = nodeLook(status);
  return (
    <div
      data-testid="flow-node"
      data-status={status}
      data-selected={selected}
      onClick={onClick}
      style={{
        minWidth: 140,
        maxWidth: 220,
        padding: '8px 12px',
        borderRadius: 10,
        textAlign: 'center',
        background: theme.surface,
        border: `1.5px ${isDashed(status) ? 'dashed' : 'solid'} ${selected ? theme.accent : color}`,
        cursor: 'pointer',
        animation: breathes(status) ? 'breathe 3s infinite' : undefined,
        fontFamily: theme.fontSans,
      }}
    >
      <div style={{ color, fontSize: 10, fontFamily: theme.fontMono }}>
        {glyph} {status}
      </div>
      <div style={{ color: theme.text, fontSize: 12, fontWeight: 600, marginTop: 2 }}>{label}</div>
      {sublabel && <div style={{ color: theme.textMuted, fontSize: 10, marginTop: 2, overflowWrap: 'anywhere' }}>{sublabel}</div>}
    </div>
  );
}

export function FlowNodeDetail({ node }: { node: FlowSpec | FlowTask | null }) {
  if (!node) return null;
  const task = isFlowTask(node) ? node : null;
  return (
    <aside
      data-testid="flow-node-detail"
      style={{ flex: '1 0 300px', padding: 16, borderLeft: `1px solid ${theme.border}`, background: theme.surface, overflowY: 'auto', maxHeight: 420 }}
    >
      <div style={{ color: theme.text, fontSize: 13, fontWeight: 600, marginBottom: 10, overflowWrap: 'anywhere' }}>{node.title}</div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4, fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted }}>
        <div>
          Status: <span style={{ color: nodeLook(node.status).color }}>{node.status}</span>
        </div>
        <div>Role: {task ? task.pipelineRole : (node as FlowSpec).agentRole}</div>
        {task?.assignedAdapter && (
          <div>
            Adapter: <span style={{ color: adapterColor(task.assignedAdapter) }}>{task.assignedAdapter}</span>
          </div>
        )}
      </div>
    </aside>
  );
}

function Connector() {
  return <div data-testid="flow-connector" style={{ width: 1, height: 20, background: theme.border }} />;
}

const nodeRow = { display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: 16 } as const;

export function GoalFlow({ goal }: { goal: FlowGoal }) {
  const [selected, setSelected] = useState<FlowSpec | FlowTask | null>(null);
  return (
    // On a narrow window the detail wraps under the graph instead of squeezing it.
    <div
      data-testid={`goal-flow-${goal.id}`}
      style={{ display: 'flex', flexWrap: 'wrap', borderRadius: 12, border: `1px solid ${theme.border}`, background: theme.bgSubtle, overflow: 'hidden' }}
    >
      <div style={{ flex: '999 1 260px', minWidth: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', padding: 20 }}>
        <FlowNode label={goal.title} status={goal.status} selected={false} />
        <Connector />
        {goal.specs.length > 0 && (
          <>
            <div style={nodeRow}>
              {goal.specs.map((spec) => (
                <FlowNode
                  key={spec.id}
                  label={specLabel(spec.agentRole)}
                  sublabel={spec.title}
                  status={spec.status}
                  selected={selected?.id === spec.id}
                  onClick={() => setSelected(spec)}
                />
              ))}
            </div>
            <Connector />
          </>
        )}
        {goal.tasks.length > 0 && (
          <div style={nodeRow}>
            {goal.tasks.map((task) => (
              <FlowNode
                key={task.id}
                label={task.pipelineRole}
                sublabel={task.title}
                status={task.status}
                selected={selected?.id === task.id}
                onClick={() => setSelected(task)}
              />
            ))}
          </div>
        )}
      </div>
      <FlowNodeDetail node={selected} />
    </div>
  );
}
