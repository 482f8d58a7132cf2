// The four tabs of the goal page: the overview, the design documents with their review actions,
// the tasks grouped by pipeline role, and the tasks waiting for review.
import { useState } from 'react';
import { CardTitleButton } from '../../shell/ui/CardTitleButton';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import type { Goal, Task } from '../../shell/records/pipelineRecords';
import { reviewItemOfTask, useReviewStore } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { GoalParagraphs, GoalSectionLabel, GoalStatTile, GoalStatusBadge, GoalTimelineRow, shortTime } from './goalParts';
import { statusColor } from './goalStatusColors';
import { GoalTaskCard } from './GoalTaskCard';

function EmptyTab({ text }: { text: string }) {
  return <div style={{ textAlign: 'center', color: theme.textDim, fontSize: 12, padding: '40px 16px' }}>{text}</div>;
}

interface Tile {
  value: string;
  sub: string;
  color: string;
}

export function specsTile(specs: Spec[]): Tile {
  const approved = specs.filter((spec) => spec.status === 'approved').length;
  const pending = specs.filter((spec) => spec.status === 'pending_review').length;
  const drafting = specs.filter((spec) => spec.status === 'draft').length;
  const sub = pending > 0 ? `${pending} pending review` : drafting > 0 ? `${drafting} generating` : 'all reviewed';
  const complete = specs.length > 0 && approved === specs.length;
  return { value: `${approved}/${specs.length}`, sub, color: complete ? theme.success : theme.accent };
}

export function tasksTile(tasks: Task[]): Tile {
  const finished = tasks.filter((task) => task.status === 'approved' || task.status === 'done').length;
  const running = tasks.filter((task) => task.status === 'running').length;
  const failed = tasks.filter((task) => task.status === 'failed').length;
  const sub =
    running > 0 ? `${running} running` : failed > 0 ? `${failed} failed` : tasks.length === 0 ? 'none yet' : 'idle';
  const complete = tasks.length > 0 && finished === tasks.length;
  return { value: `${finished}/${tasks.length}`, sub, color: complete ? theme.success : theme.running };
}

export interface GoalOverviewTabProps {
  goal: Goal;
  specs: Spec[];
  tasks: Task[];
}

export function GoalOverviewTab({ goal, specs, tasks }: GoalOverviewTabProps) {
  const specTile = specsTile(specs);
  const taskTile = tasksTile(tasks);
  const created = new Date(goal.created_at);
  const createdDate = Number.isNaN(created.getTime()) ? '' : created.toLocaleDateString();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 20 }}>
      {goal.description && (
        <div>
          <GoalSectionLabel>Description</GoalSectionLabel>
          <GoalParagraphs text={goal.description} />
        </div>
      )}
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(140px, 1fr))', gap: 10 }}>
        <GoalStatTile label="Specs" {...specTile} />
        <GoalStatTile label="Tasks" {...taskTile} />
        <GoalStatTile label="Created" value={createdDate} sub={shortTime(goal.created_at)} color={theme.textDim} />
      </div>
      <div>
        <GoalSectionLabel>Activity</GoalSectionLabel>
        <div>
          <GoalTimelineRow label="Goal created" time={goal.created_at} color={theme.accent} />
          {specs.map((spec) => (
            <GoalTimelineRow
              key={spec.id}
              label={`${spec.agent_role} -- ${spec.status}`}
              time=""
              color={statusColor(spec.status, 'specTimeline')}
            />
          ))}
          {tasks.map((task) => (
            <GoalTimelineRow
              key={task.id}
              label={`${task.pipeline_role}: ${task.title}`}
              time={task.updated_at}
              color={statusColor(task.status, 'taskTimeline')}
              sub={`${task.assigned_adapter} / ${task.status}`}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

export interface GoalSpecsTabProps {
  specs: Spec[];
  onView: (spec: Spec) => void;
  onApprove: (specId: string) => void;
  onRevise: (specId: string) => void;
}

function SpecRow({ spec, onView, onApprove, onRevise }: { spec: Spec } & Omit<GoalSpecsTabProps, 'specs'>) {
  const [hovered, setHovered] = useState(false);
  const [reviseHovered, setReviseHovered] = useState(false);
  return (
    <div
      data-testid="goal-spec-row"
      onClick={() => onView(spec)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        background: theme.surface,
        border: `1px solid ${hovered ? theme.borderHover : theme.border}`,
        transition: 'border-color 150ms',
        borderRadius: 8,
        cursor: 'pointer',
      }}
    >
      <span style={{ width: 8, height: 8, borderRadius: '50%', background: statusColor(spec.status, 'specDot') }} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <CardTitleButton onPress={() => onView(spec)} style={{ fontSize: 13, fontWeight: 550, color: theme.text }}>
          {spec.title}
        </CardTitleButton>
        <div style={{ fontSize: 11, color: theme.textDim }}>{spec.agent_role}</div>
      </div>
      <GoalStatusBadge status={spec.status} />
      <div onClick={(event) => event.stopPropagation()} style={{ display: 'flex', gap: 6 }}>
        {spec.status === 'pending_review' && (
          <button
            type="button"
            onClick={() => onApprove(spec.id)}
            style={{ background: theme.success, color: '#000', border: 'none', borderRadius: 5, fontSize: 11, fontWeight: 600, padding: '4px 10px', cursor: 'pointer' }}
          >
            Approve
          </button>
        )}
        {spec.status === 'approved' && (
          <button
            type="button"
            onClick={() => onRevise(spec.id)}
            onMouseEnter={() => setReviseHovered(true)}
            onMouseLeave={() => setReviseHovered(false)}
            style={{
              background: 'transparent',
              color: reviseHovered ? theme.accent : theme.textDim,
              border: `1px solid ${reviseHovered ? theme.accent : theme.border}`,
              borderRadius: 5,
              fontSize: 11,
              padding: '4px 10px',
              cursor: 'pointer',
            }}
          >
            Revise
          </button>
        )}
      </div>
    </div>
  );
}

export function GoalSpecsTab({ specs, ...actions }: GoalSpecsTabProps) {
  if (specs.length === 0) return <EmptyTab text="No specs yet. Specs will appear here as the pipeline generates them." />;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {specs.map((spec) => (
        <SpecRow key={spec.id} spec={spec} {...actions} />
      ))}
    </div>
  );
}

/** Tasks by pipeline role, in the order each role first occurs; a task without one is "other". */
export function tasksByRole(tasks: Task[]): Array<[string, Task[]]> {
  const groups = new Map<string, Task[]>();
  for (const task of tasks) {
    const role = (task.pipeline_role as string | undefined) || 'other';
    const group = groups.get(role);
    if (group) group.push(task);
    else groups.set(role, [task]);
  }
  return [...groups.entries()];
}

export interface GoalTasksTabProps {
  tasks: Task[];
  onViewTranscript?: (taskId: string, adapter: string) => void;
  onRetryFailed?: (message: string) => void;
}

export function GoalTasksTab({ tasks, onViewTranscript, onRetryFailed }: GoalTasksTabProps) {
  if (tasks.length === 0) return <EmptyTab text="No tasks yet. Tasks are created after all specs are approved." />;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      {tasksByRole(tasks).map(([role, group]) => (
        <div key={role} data-testid="goal-task-group">
          <GoalSectionLabel>{role}</GoalSectionLabel>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
            {group.map((task) => (
              <GoalTaskCard
                key={task.id}
                task={task}
                onClick={() => onViewTranscript?.(task.id, task.assigned_adapter)}
                onRetryFailed={onRetryFailed}
              />
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

export interface GoalReviewTabProps {
  tasks: Task[];
  onRetryFailed?: (message: string) => void;
}

/** Each card opens the review workspace on its task, where it is approved or sent back. */
export function GoalReviewTab({ tasks, onRetryFailed }: GoalReviewTabProps) {
  if (tasks.length === 0) return <EmptyTab text="No tasks awaiting review." />;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      {tasks.map((task) => (
        <GoalTaskCard
          key={task.id}
          task={task}
          onClick={() => useReviewStore.getState().reviewFirst(reviewItemOfTask(task))}
          onRetryFailed={onRetryFailed}
        />
      ))}
    </div>
  );
}
