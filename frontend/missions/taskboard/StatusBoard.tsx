// The board's Board layout: four status columns side by side.
import { theme } from '../../shell/theme';
import type { Goal, Task } from '../../shell/records/pipelineRecords';
import type { AgentRun } from '../../shell/runStore';
import type { StatusColumn } from './boardList';
import type { TaskActionHandler } from './taskActions';
import { TaskCard } from './TaskCard';

interface StatusBoardProps {
  columns: StatusColumn[];
  shown: readonly Task[];
  goals: ReadonlyMap<string, Goal>;
  runs: ReadonlyMap<string, AgentRun>;
  onAction: TaskActionHandler;
}

export function StatusBoard({ columns, shown, goals, runs, onAction }: StatusBoardProps) {
  return (
    <div data-testid="status-board" style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', flex: 1, minHeight: 0 }}>
      {columns.map((column, columnIndex) => {
        const running = column.tasks.some((task) => task.status === 'running');
        return (
          <div
            key={column.key}
            data-testid={`status-column-${column.key}`}
            style={{ display: 'flex', flexDirection: 'column', minHeight: 0, borderLeft: columnIndex > 0 ? `1px solid ${theme.border}` : undefined }}
          >
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 14px' }}>
              <span style={{ fontSize: 11, fontWeight: 700, letterSpacing: 1, color: running ? theme.text : theme.textDim }}>
                {column.label.toUpperCase()}
              </span>
              {column.tasks.length > 0 && (
                <span style={{ padding: '0 6px', borderRadius: 8, fontSize: 10, background: theme.surface, color: theme.textMuted }}>
                  {column.tasks.length}
                </span>
              )}
            </div>
            <div style={{ flex: 1, overflowY: 'auto', padding: '0 12px 12px', display: 'flex', flexDirection: 'column', gap: 10 }}>
              {column.tasks.length === 0 ? (
                <div style={{ padding: 16, borderRadius: 10, border: `1px dashed ${theme.border}`, textAlign: 'center', fontSize: 11, color: theme.textFaint }}>
                  none
                </div>
              ) : (
                column.tasks.map((task, place) => (
                  <TaskCard
                    key={task.id}
                    task={task}
                    agentRun={runs.get(task.id)}
                    goalTitle={task.goal_id ? goals.get(task.goal_id)?.title : undefined}
                    allTasks={shown}
                    onAction={onAction}
                    animDelay={columnIndex * 40 + place * 30}
                  />
                ))
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
