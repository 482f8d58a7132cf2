// One task of a goal: its state, its agent and, for a failed task, a Retry that starts a new run.
import { useState } from 'react';
import { CardTitleButton } from '../../shell/ui/CardTitleButton';
import { adapterColor } from '../../shell/displayHelpers';
import { runOutcome, type Task, taskVerifyReport } from '../../shell/records/pipelineRecords';
import { RunOutcomeNotes } from '../../shell/RunOutcomeNotes';
import { theme } from '../../shell/theme';
import { retryTask } from './goalDetailRequests';
import { GoalStatusBadge } from './goalParts';
import { statusColor } from './goalStatusColors';

export interface GoalTaskCardProps {
  task: Task;
  onClick?: () => void;
  /** A Retry that was refused or could not be sent. */
  onRetryFailed?: (message: string) => void;
}

const taskTitle = { fontSize: 12, fontWeight: 550, color: theme.text, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

export function GoalTaskCard({ task, onClick, onRetryFailed }: GoalTaskCardProps) {
  const [hovered, setHovered] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const dot = statusColor(task.status, 'taskDot');
  const adapter = adapterColor(task.assigned_adapter);
  const running = task.status === 'running';

  const retry = () => {
    if (retrying) return;
    setRetrying(true);
    void retryTask(task.id, task.assigned_adapter).then((result) => {
      setRetrying(false);
      if (!result.ok) onRetryFailed?.(result.error);
    });
  };

  return (
    <div
      data-testid="goal-task-card"
      data-task-id={task.id}
      onClick={onClick}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        background: theme.surface,
        border: `1px solid ${onClick && hovered ? theme.borderHover : theme.border}`,
        borderRadius: 8,
        cursor: onClick ? 'pointer' : 'default',
      }}
    >
      <span
        data-testid="goal-task-dot"
        style={{
          width: 7,
          height: 7,
          borderRadius: '50%',
          flexShrink: 0,
          background: dot,
          ...(running ? { boxShadow: `0 0 8px ${dot}`, animation: 'pulseGlow 2s ease-in-out infinite' } : {}),
        }}
      />
      <div style={{ flex: 1, minWidth: 0 }}>
        {onClick ? (
          <CardTitleButton onPress={onClick} style={taskTitle}>
            {task.title}
          </CardTitleButton>
        ) : (
          <div style={taskTitle}>{task.title}</div>
        )}
        {task.description && (
          <div style={{ fontSize: 11, color: theme.textDim, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {task.description.slice(0, 100)}
          </div>
        )}
        {task.status === 'failed' && task.run_error && (
          <div
            data-testid="goal-task-run-error"
            style={{ fontSize: 11, color: theme.error, fontFamily: theme.fontMono, whiteSpace: 'pre-wrap', marginTop: 4 }}
          >
            {task.run_error}
          </div>
        )}
        {task.status !== 'failed' && <RunOutcomeNotes outcome={runOutcome(taskVerifyReport(task))} compact />}
      </div>
      <span
        style={{
          fontFamily: theme.fontMono,
          fontSize: 10,
          color: adapter,
          background: `${adapter}10`,
          border: `1px solid ${adapter}20`,
          borderRadius: 4,
          padding: '1px 6px',
        }}
      >
        {task.assigned_adapter}
      </span>
      <GoalStatusBadge status={task.status} />
      {task.status === 'failed' && (
        // A click on the button, even while it is disabled, never reaches the card.
        <span onClick={(event) => event.stopPropagation()}>
          <button
            type="button"
            onClick={retry}
            disabled={retrying}
            style={{
              color: theme.accent,
              background: `${theme.accent}10`,
              border: `1px solid ${theme.accent}20`,
              borderRadius: 5,
              fontFamily: theme.fontMono,
              fontSize: 10,
              padding: '3px 8px',
              cursor: retrying ? 'default' : 'pointer',
              opacity: retrying ? 0.6 : 1,
            }}
          >
            Retry
          </button>
        </span>
      )}
    </div>
  );
}
