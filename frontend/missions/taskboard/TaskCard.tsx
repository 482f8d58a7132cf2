// One task on the board: agent, role, status, title, live output while it runs, tokens and age;
// opened, what it waits for, the agent's latest output and the actions a person can take.
import { type CSSProperties, type MouseEvent, type ReactNode, useState } from 'react';
import { CardTitleButton } from '../../shell/ui/CardTitleButton';
import { adapterColor } from '../../shell/displayHelpers';
import { runOutcome, type Task, taskVerifyReport } from '../../shell/records/pipelineRecords';
import { RunOutcomeNotes } from '../../shell/RunOutcomeNotes';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { taskTokens } from './boardList';
import type { TaskAction, TaskActionHandler } from './taskActions';
import {
  capitalised,
  dependencyNames,
  finishedTaskStatuses,
  formatTaskAge,
  formatTaskElapsed,
  formatTaskTokens,
  reassignAdapters,
  roleLabel,
  statusLabel,
  taskStatusColor,
} from './taskFormats';

export function staggerIn(durationMs: number, delayMs = 0): CSSProperties {
  return { animation: `staggerIn ${durationMs}ms ${theme.easeFast} ${delayMs}ms both` };
}

export function TaskAdapterBadge({ adapter }: { adapter: string }) {
  const color = adapterColor(adapter);
  return (
    <span
      data-testid="task-adapter-badge"
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 5,
        padding: '2px 8px',
        borderRadius: 999,
        background: `${color}12`,
        border: `1px solid ${color}20`,
        color,
        fontSize: 11,
        fontWeight: 600,
      }}
    >
      <span style={{ width: 6, height: 6, borderRadius: '50%', background: color }} />
      {capitalised(adapter)}
    </span>
  );
}

export function TaskStatusDot({ status }: { status: string }) {
  const color = taskStatusColor(status);
  const running = status === 'running';
  return (
    <span
      data-testid="task-status-dot"
      style={{
        display: 'inline-block',
        width: 7,
        height: 7,
        borderRadius: '50%',
        background: color,
        boxShadow: running ? `0 0 8px ${color}` : undefined,
        animation: running ? 'pulseGlow 2.5s ease-in-out infinite' : undefined,
      }}
    />
  );
}

export function TaskActionButton({ label, color = theme.textMuted, onClick }: { label: string; color?: string; onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        padding: '4px 10px',
        borderRadius: 6,
        fontSize: 11,
        fontWeight: 600,
        cursor: 'pointer',
        color,
        background: hovered ? `${color}20` : `${color}10`,
        border: `1px solid ${color}25`,
      }}
    >
      {label}
    </button>
  );
}

function ReassignOption({ adapter, onChoose }: { adapter: string; onChoose: () => void }) {
  const [hovered, setHovered] = useState(false);
  const color = adapterColor(adapter);
  return (
    <button
      type="button"
      onClick={onChoose}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        padding: '4px 10px',
        borderRadius: 6,
        fontSize: 11,
        cursor: 'pointer',
        color,
        background: hovered ? `${color}25` : `${color}12`,
        border: `1px solid ${color}25`,
      }}
    >
      {capitalised(adapter)}
    </button>
  );
}

function frameBorder(task: Task): string {
  if (task.status === 'running') return `${adapterColor(task.assigned_adapter)}30`;
  if (task.status === 'awaiting_review') return `${theme.warn}25`;
  if (task.status === 'failed' || task.status === 'rejected') return `${theme.error}18`;
  return theme.border;
}

/** The buttons the open card offers for a status, in their order. */
export function cardActions(status: string): Array<{ label: string; action: TaskAction | 'menu'; color: string }> {
  const buttons: Array<{ label: string; action: TaskAction | 'menu'; color: string }> = [];
  if (status === 'awaiting_review') {
    buttons.push({ label: 'Approve', action: 'approve', color: theme.success });
    buttons.push({ label: 'Reject', action: 'reject', color: theme.error });
  }
  if (status === 'running') buttons.push({ label: 'Stop', action: 'stop', color: theme.error });
  if (status === 'failed' || status === 'rejected' || status === 'awaiting_review')
    buttons.push({ label: 'Reassign', action: 'menu', color: theme.textMuted });
  if (finishedTaskStatuses.includes(status) && status !== 'archived')
    buttons.push({ label: 'Archive', action: 'archive', color: theme.textDim });
  return buttons;
}

function tokenText(task: Task, run: AgentRun | undefined): string | null {
  if (!task.tokens_in && !run?.tokensIn) return null;
  return `${formatTaskTokens(taskTokens(task, run))} tok`;
}

function timeText(task: Task): string {
  if (!task.assigned_at) return formatTaskAge(task.created_at);
  if (task.status === 'running') return formatTaskElapsed(task.assigned_at);
  return formatTaskAge(task.updated_at || task.created_at);
}

function DarkBox({ maxHeight, scroll, children }: { maxHeight: number; scroll?: boolean; children: ReactNode }) {
  return (
    <div
      style={{
        marginTop: 8,
        padding: '6px 8px',
        borderRadius: 6,
        background: '#00000055',
        fontFamily: theme.fontMono,
        fontSize: 10,
        lineHeight: 1.4,
        color: theme.textMuted,
        whiteSpace: 'pre-wrap',
        wordBreak: 'break-word',
        maxHeight,
        overflowY: scroll ? 'auto' : 'hidden',
      }}
    >
      {children}
    </div>
  );
}

export interface TaskCardProps {
  task: Task;
  agentRun?: AgentRun;
  goalTitle?: string;
  onAction: TaskActionHandler;
  style?: CSSProperties;
  animDelay?: number;
  allTasks?: readonly Task[];
}

export function TaskCard({ task, agentRun, goalTitle, onAction, style, animDelay = 0, allTasks }: TaskCardProps) {
  const [open, setOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const color = adapterColor(task.assigned_adapter);
  const running = task.status === 'running';
  const tokens = tokenText(task, agentRun);

  const act = (action: TaskAction, value?: { adapter: string }) => {
    setError(null);
    void onAction(action, task.id, value).then(setError);
  };
  const keepInside = (event: MouseEvent) => event.stopPropagation();

  return (
    <div
      data-testid="task-card"
      data-task-id={task.id}
      onClick={() => setOpen((wasOpen) => !wasOpen)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        position: 'relative',
        padding: 12,
        borderRadius: 12,
        background: hovered ? theme.surfaceHover : theme.surface,
        border: `1px solid ${hovered ? theme.borderHover : frameBorder(task)}`,
        cursor: 'pointer',
        overflow: 'hidden',
        ...staggerIn(300, animDelay),
        ...style,
      }}
    >
      {running && (
        <div
          style={{
            position: 'absolute',
            top: 0,
            left: 0,
            right: 0,
            height: 2,
            background: `linear-gradient(90deg, transparent, ${color}, transparent)`,
            animation: 'scan 2s linear infinite',
          }}
        />
      )}
      {task.hitl_tier === 'block' && (
        <span
          title="Requires review (block)"
          style={{ position: 'absolute', top: 10, right: 10, width: 6, height: 6, borderRadius: '50%', background: theme.warn, opacity: 0.6 }}
        />
      )}
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, paddingRight: 12 }}>
        <TaskAdapterBadge adapter={task.assigned_adapter} />
        <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim }}>{roleLabel(task.pipeline_role)}</span>
        <span style={{ marginLeft: 'auto', display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 11, color: taskStatusColor(task.status) }}>
          <TaskStatusDot status={task.status} />
          <span data-testid="task-status">{statusLabel(task.status)}</span>
        </span>
      </div>
      <CardTitleButton
        expanded={open}
        onPress={() => setOpen((wasOpen) => !wasOpen)}
        style={{ marginTop: 8, fontSize: 13, fontWeight: 600, color: theme.text }}
      >
        {task.title}
      </CardTitleButton>
      {goalTitle && (
        <div style={{ marginTop: 2, fontSize: 11, color: theme.textDim, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {goalTitle}
        </div>
      )}
      {task.status === 'awaiting_review' && <RunOutcomeNotes outcome={runOutcome(taskVerifyReport(task))} compact />}
      {running && agentRun?.lastOutput && (
        <DarkBox maxHeight={48}>
          {agentRun.lastOutput.slice(-200)}
          <span style={{ color, animation: 'pulse 1s infinite' }}>_</span>
        </DarkBox>
      )}
      {running && agentRun?.reasoning && (
        <div
          style={{
            marginTop: 8,
            padding: '6px 8px',
            borderRadius: 6,
            background: `${color}06`,
            border: `1px solid ${color}12`,
            fontSize: 10,
            color: theme.textMuted,
            maxHeight: 36,
            overflow: 'hidden',
          }}
        >
          <span style={{ color, fontSize: 9, textTransform: 'uppercase', fontWeight: 700 }}>Thinking </span>
          {agentRun.reasoning.slice(-150)}
        </div>
      )}
      <div style={{ marginTop: 10, display: 'flex', justifyContent: 'space-between', fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim }}>
        <span>{tokens ?? ''}</span>
        <span>{timeText(task)}</span>
      </div>

      {open && (
        <div
          data-testid="task-card-open"
          onClick={keepInside}
          style={{ marginTop: 10, paddingTop: 10, borderTop: `1px solid ${theme.border}`, cursor: 'default', ...staggerIn(200) }}
        >
          {task.depends_on && (
            <div style={{ fontSize: 11, color: theme.textMuted, marginBottom: 8 }}>
              <span aria-hidden="true">↳ </span>
              {`Waiting for: ${dependencyNames(task, allTasks)}`}
            </div>
          )}
          {agentRun?.lastOutput && (
            <div style={{ marginBottom: 8 }}>
              <div style={{ fontSize: 9, fontWeight: 700, color, textTransform: 'uppercase' }}>Live Output</div>
              <DarkBox maxHeight={160} scroll>
                {agentRun.lastOutput}
              </DarkBox>
            </div>
          )}
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
            {cardActions(task.status).map((button) => (
              <TaskActionButton
                key={button.label}
                label={button.label}
                color={button.color}
                onClick={() => (button.action === 'menu' ? setMenuOpen((wasOpen) => !wasOpen) : act(button.action))}
              />
            ))}
          </div>
          {menuOpen && (
            <div data-testid="reassign-menu" style={{ display: 'flex', gap: 6, marginTop: 8, ...staggerIn(150) }}>
              {reassignAdapters.map((adapter) => (
                <ReassignOption
                  key={adapter}
                  adapter={adapter}
                  onChoose={() => {
                    setMenuOpen(false);
                    act('reassign', { adapter });
                  }}
                />
              ))}
            </div>
          )}
          {error && (
            <div role="alert" data-testid="task-action-error" style={{ marginTop: 8, fontSize: 11, color: theme.error }}>
              {error}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
