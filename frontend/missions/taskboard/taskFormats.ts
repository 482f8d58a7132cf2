// The tables and text formats the task board and its cards share, and the reading of what a task
// waits for.
import { theme } from '../../shell/theme';
import { type Task, taskDependencyIds as listedDependencyIds } from '../../shell/records/pipelineRecords';

/** Statuses a task does not leave by itself; the board hides them until asked. */
export const finishedTaskStatuses: readonly string[] = ['done', 'approved', 'cancelled', 'failed', 'rejected', 'archived'];

/** The agents a task can be handed to, and the board's filter pills, in this order. */
export const reassignAdapters = ['claude', 'gemini', 'codex'] as const;

const statusColors: Readonly<Partial<Record<string, string>>> = {
  running: theme.running,
  awaiting_review: theme.warn,
  approved: theme.success,
  done: theme.success,
  pending: theme.textDim,
  failed: theme.error,
  rejected: theme.error,
  verify_failed: theme.error,
  cancelled: theme.textDim,
};

export function taskStatusColor(status: string): string {
  return (Object.hasOwn(statusColors, status) && statusColors[status]) || theme.textDim;
}

function secondsSince(time: string, now: number): number {
  const then = Date.parse(time);
  if (Number.isNaN(then)) return 0;
  return Math.max(0, Math.floor((now - then) / 1000));
}

/** "2h 5m", "3m 20s", "45s". */
export function formatTaskElapsed(time: string, now: number = Date.now()): string {
  const seconds = secondsSince(time, now);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return `${hours}h ${minutes % 60}m`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

/** "3d ago", "1h ago", "5m ago", "just now". */
export function formatTaskAge(time: string, now: number = Date.now()): string {
  const minutes = Math.floor(secondsSince(time, now) / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days}d ago`;
  if (hours > 0) return `${hours}h ago`;
  if (minutes > 0) return `${minutes}m ago`;
  return 'just now';
}

/** 999 → "999", 1,500 → "2k", 999,500 → "1000k" (the thousands never roll over into M), 2,345,678 → "2.3M". */
export function formatTaskTokens(count: number): string {
  if (count >= 1_000_000) return `${(Math.round(count / 100_000) / 10).toFixed(1)}M`;
  if (count >= 1_000) return `${Math.round(count / 1_000)}k`;
  return String(count);
}

/**
 * The ids the task waits for: the elements of a JSON array, else the text split at commas (so a
 * plain "task-a, task-b" still blocks).
 */
export function taskDependencyIds(task: Pick<Task, 'depends_on'>): string[] {
  const listed = listedDependencyIds(task);
  if (listed) return listed;
  return (task.depends_on ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

const settledStatuses = new Set(['done', 'approved']);

/** Whether the task waits for a task on show that is not done or approved; unlisted ids never block. */
export function isTaskBlocked(task: Pick<Task, 'depends_on'>, shown: ReadonlyMap<string, Pick<Task, 'status'>>): boolean {
  return taskDependencyIds(task).some((id) => {
    const dependency = shown.get(id);
    return dependency !== undefined && !settledStatuses.has(dependency.status);
  });
}

/**
 * What the open card names after "Waiting for: ": listed ids by their task's title (else their
 * first 8 characters); a `depends_on` that is no JSON array stands as its own text.
 */
export function dependencyNames(task: Pick<Task, 'depends_on'>, allTasks: readonly Pick<Task, 'id' | 'title'>[] | undefined): string {
  const listed = listedDependencyIds(task);
  if (!listed) return task.depends_on ?? '';
  return listed.map((id) => allTasks?.find((candidate) => candidate.id === id)?.title ?? id.slice(0, 8)).join(', ');
}

/** "test_spec" → "test spec": only the first underscore becomes a blank. */
export function roleLabel(role: string): string {
  return role.replace('_', ' ');
}

/** "awaiting_review" → "awaiting review". */
export function statusLabel(status: string): string {
  return status.replaceAll('_', ' ');
}

/** "gemini" → "Gemini". */
export function capitalised(id: string): string {
  return id.charAt(0).toUpperCase() + id.slice(1);
}
