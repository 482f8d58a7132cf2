// What the task board shows, worked out from the task list only when its inputs change: the
// shown list, the Timeline's goal groups and the Board's status columns.
import type { AgentRun } from '../../shell/runStore';
import type { Goal, Task } from '../../shell/records/pipelineRecords';
import { finishedTaskStatuses } from './taskFormats';

const statusRanks: Readonly<Partial<Record<string, number>>> = {
  running: 0,
  awaiting_review: 1,
  pending: 2,
  approved: 3,
  done: 4,
  failed: 5,
  rejected: 6,
  cancelled: 7,
  archived: 8,
};

export function taskStatusRank(status: string): number {
  return (Object.hasOwn(statusRanks, status) ? statusRanks[status] : undefined) ?? 99;
}

function timeOf(task: Task): number {
  const time = Date.parse(task.updated_at || task.created_at);
  return Number.isNaN(time) ? 0 : time;
}

function byRankThenNewest(left: Task, right: Task): number {
  return taskStatusRank(left.status) - taskStatusRank(right.status) || timeOf(right) - timeOf(left);
}

export interface ShownTasks {
  /** Active tasks, then the finished ones while the finished switch is on. */
  shown: Task[];
  /** Finished tasks that pass the filter, shown or not: the switch counts them. */
  finished: Task[];
}

export function shownTasks(tasks: readonly Task[], adapterFilter: string | null, showFinished: boolean): ShownTasks {
  const passing = adapterFilter === null ? tasks : tasks.filter((task) => task.assigned_adapter === adapterFilter);
  const finished = passing.filter((task) => finishedTaskStatuses.includes(task.status)).sort(byRankThenNewest);
  const active = passing.filter((task) => !finishedTaskStatuses.includes(task.status)).sort(byRankThenNewest);
  return { shown: showFinished ? [...active, ...finished] : active, finished };
}

export const pipelineRoleColumns = [
  { key: 'spec', label: 'Spec' },
  { key: 'test_spec', label: 'Test Spec' },
  { key: 'security_spec', label: 'Sec Spec' },
  { key: 'implement', label: 'Implement' },
  { key: 'frontend', label: 'Frontend' },
  { key: 'verify', label: 'Verify' },
  { key: 'review', label: 'Review' },
] as const;

export interface RoleColumn {
  key: string;
  label: string;
  tasks: Task[];
  running: boolean;
}

export interface GoalGroup {
  key: string;
  title: string;
  tasks: Task[];
  active: number;
  awaitingReview: number;
  /** Done or approved tasks over all tasks of the group. */
  progress: number;
  /** One per role of `pipelineRoleColumns`, empty ones included (the role bar shows them). */
  roles: RoleColumn[];
}

export const ungroupedTitle = 'Ungrouped Tasks';

function groupOf(key: string, title: string, tasks: Task[]): GoalGroup {
  const completed = tasks.filter((task) => task.status === 'done' || task.status === 'approved').length;
  return {
    key,
    title,
    tasks,
    active: tasks.filter((task) => task.status === 'running').length,
    awaitingReview: tasks.filter((task) => task.status === 'awaiting_review').length,
    progress: tasks.length === 0 ? 0 : completed / tasks.length,
    roles: pipelineRoleColumns.map(({ key: role, label }) => {
      const ofRole = tasks.filter((task) => task.pipeline_role === role);
      return { key: role, label, tasks: ofRole, running: ofRole.some((task) => task.status === 'running') };
    }),
  };
}

function createdTime(group: Task[]): number {
  const time = Date.parse(group[0]?.created_at ?? '');
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/**
 * The shown tasks by goal, in their shown order within a group. Groups with a running task come
 * first, then newest first by their first task's creation. Tasks without a goal form one group;
 * so does each goal that is not among the goals loaded, under the same title.
 */
export function goalGroups(shown: readonly Task[], goals: ReadonlyMap<string, Goal>): GoalGroup[] {
  const byGoal = new Map<string, Task[]>();
  for (const task of shown) {
    const key = task.goal_id ?? '';
    const group = byGoal.get(key);
    if (group) group.push(task);
    else byGoal.set(key, [task]);
  }
  const groups = [...byGoal.entries()].map(([key, tasks]) => ({ key, tasks, created: createdTime(tasks) }));
  const running = (tasks: Task[]) => tasks.some((task) => task.status === 'running');
  groups.sort(
    (left, right) => Number(running(right.tasks)) - Number(running(left.tasks)) || right.created - left.created,
  );
  return groups.map(({ key, tasks }) => groupOf(key, (key !== '' && goals.get(key)?.title) || ungroupedTitle, tasks));
}

export interface StatusColumn {
  key: 'pending' | 'running' | 'awaiting_review' | 'done';
  label: string;
  tasks: Task[];
}

function columnOf(status: string): StatusColumn['key'] {
  if (status === 'running' || status === 'awaiting_review') return status;
  if (status === 'done' || status === 'approved') return 'done';
  return 'pending';
}

export function statusColumns(shown: readonly Task[]): StatusColumn[] {
  const columns: StatusColumn[] = [
    { key: 'pending', label: 'Queued', tasks: [] },
    { key: 'running', label: 'Active', tasks: [] },
    { key: 'awaiting_review', label: 'Review', tasks: [] },
    { key: 'done', label: 'Complete', tasks: [] },
  ];
  for (const task of shown) columns.find((column) => column.key === columnOf(task.status))?.tasks.push(task);
  return columns;
}

function startTime(run: AgentRun): number {
  const time = Date.parse(run.startedAt);
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/**
 * Each task's newest run: a retried or reassigned task has several, and only the last one works
 * now. Of runs started at the same moment the earlier entry wins, the sidecar listing newest first.
 */
export function runsByTask(runs: readonly AgentRun[]): Map<string, AgentRun> {
  const byTask = new Map<string, AgentRun>();
  for (const run of runs) {
    if (!run.taskId) continue;
    const kept = byTask.get(run.taskId);
    if (!kept || startTime(run) > startTime(kept)) byTask.set(run.taskId, run);
  }
  return byTask;
}

/**
 * The tokens a task has spent. The sidecar adds every run's usage to its task's record, so the
 * record holds its runs' tokens already; a live run counted past the loaded record shows its own.
 */
export function taskTokens(task: Pick<Task, 'tokens_in' | 'tokens_out'>, run: AgentRun | undefined): number {
  const recorded = (task.tokens_in || 0) + (task.tokens_out || 0);
  const live = (run?.tokensIn || 0) + (run?.tokensOut || 0);
  return Math.max(recorded, live);
}

export interface BoardStats {
  active: number;
  review: number;
  complete: number;
  failed: number;
  tokens: number;
}

/** The figures of the shown tasks; the tokens are what their cards show, added up. */
export function boardStats(shown: readonly Task[], runOfTask: ReadonlyMap<string, AgentRun>): BoardStats {
  const count = (...statuses: string[]) => shown.filter((task) => statuses.includes(task.status)).length;
  return {
    active: count('running'),
    review: count('awaiting_review'),
    complete: count('done', 'approved'),
    failed: count('failed', 'rejected'),
    tokens: shown.reduce((sum, task) => sum + taskTokens(task, runOfTask.get(task.id)), 0),
  };
}
