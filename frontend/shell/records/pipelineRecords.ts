// The goal pipeline's records: projects, goals, tasks and a project's security summary, with
// readers that give each missing field the value the front end assumes for it.
import { asRecord, boolean, listOf, nullableText, number, text } from './fields';
import { objectFromJson, parseJsonText } from './jsonText';
import type { AdapterName } from './serverRecords';

export interface Project {
  id: string;
  name: string;
  directory: string;
  remote_host_id: string | null;
  industry_template: string | null;
}

export function readProject(value: unknown): Project | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    name: text(record, 'name', ''),
    directory: text(record, 'directory', ''),
    remote_host_id: nullableText(record, 'remote_host_id'),
    industry_template: nullableText(record, 'industry_template'),
  };
}

export type GoalStatus =
  | 'pending'
  | 'decomposing'
  | 'running'
  | 'paused'
  | 'pending_review'
  | 'approved'
  | 'done'
  | 'failed'
  | 'cancelled'
  | 'archived'
  | 'rejected'
  | 'pr_closed';

export interface Goal {
  id: string;
  title: string;
  description: string;
  /** One of GoalStatus as a rule; an unknown value counts as active. */
  status: string;
  current_stage?: string;
  project_id: string | null;
  sandbox_id: string | null;
  progress_percent: number;
  created_at: string;
  /** Where the approved work was merged, once it was. */
  landed_branch?: string;
  landed_commit?: string;
  /** Why the last merge of the approved work was refused. */
  landing_error?: string;
  /** Branches of the goal's agents kept because no other branch holds their work. */
  kept_branches?: string[];
  /** The checkouts the goal's runs still hold on disk (only the single goal's answer carries them). */
  checkouts?: GoalCheckout[];
}

export interface GoalCheckout {
  path: string;
  bytes: number;
}

function readCheckouts(value: unknown): GoalCheckout[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.flatMap((item) => {
    const record = asRecord(item);
    const path = record && text(record, 'path');
    return record && path ? [{ path, bytes: number(record, 'bytes', 0) }] : [];
  });
}

/** A goal answer without an id is ignored. */
export function readGoal(value: unknown): Goal | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    title: text(record, 'title', ''),
    description: text(record, 'description', ''),
    status: text(record, 'status', ''),
    current_stage: text(record, 'current_stage'),
    project_id: nullableText(record, 'project_id'),
    sandbox_id: nullableText(record, 'sandbox_id'),
    progress_percent: number(record, 'progress_percent', 0),
    created_at: text(record, 'created_at', ''),
    landed_branch: text(record, 'landed_branch'),
    landed_commit: text(record, 'landed_commit'),
    landing_error: text(record, 'landing_error'),
    kept_branches: Array.isArray(record.kept_branches)
      ? record.kept_branches.filter((branch): branch is string => typeof branch === 'string')
      : undefined,
    checkouts: readCheckouts(record.checkouts),
  };
}

const finishedGoalStatuses = new Set(['done', 'failed', 'cancelled', 'archived']);

/** Finished goals can be neither paused nor resumed; only they can be deleted. */
export function isGoalFinished(goal: Pick<Goal, 'status'>): boolean {
  return finishedGoalStatuses.has(goal.status);
}

/** Every status that is neither finished nor paused is active: it can be paused (also by the network pause). */
export function canPauseGoal(goal: Pick<Goal, 'status'>): boolean {
  return !isGoalFinished(goal) && goal.status !== 'paused';
}

export function canResumeGoal(goal: Pick<Goal, 'status'>): boolean {
  return goal.status === 'paused';
}

export function canCancelGoal(goal: Pick<Goal, 'status'>): boolean {
  return !isGoalFinished(goal);
}

export function canDeleteGoal(goal: Pick<Goal, 'status'>): boolean {
  return isGoalFinished(goal);
}

/** Where a goal's progress is drawn, in order. */
export const goalProgressSequence = [
  'pending',
  'decomposing',
  'spec',
  'test_spec',
  'security_spec',
  'implement',
  'frontend',
  'verify',
  'review',
  'post_build_audit',
  'done',
] as const;

/** Stages that stand where another one is on the sequence: the specs' review after the last spec, the merge at the review. */
const sequencePlaceOf: Readonly<Record<string, string>> = { spec_review: 'security_spec', merge: 'review' };

/** The place on the progress sequence a stage (or status) is drawn at. */
export function progressPlace(stageOrStatus: string): string {
  return sequencePlaceOf[stageOrStatus] ?? stageOrStatus;
}

/** The goal's place on the progress sequence, by its stage or, without one, by its status; -1 when neither is on it. */
export function goalProgressIndex(goal: Pick<Goal, 'status' | 'current_stage'>): number {
  const place = progressPlace(goal.current_stage ?? goal.status);
  return (goalProgressSequence as readonly string[]).indexOf(place);
}

export type PipelineRole = 'spec' | 'test_spec' | 'security_spec' | 'implement' | 'frontend' | 'verify' | 'review';
export type HitlTier = 'auto' | 'notify' | 'block';

/** Readers order tasks by their role in this order. */
export const pipelineRoles: readonly PipelineRole[] = [
  'spec',
  'test_spec',
  'security_spec',
  'implement',
  'frontend',
  'verify',
  'review',
];

/** The verification report's fields belong to the views that show it. */
export type VerifyReport = Record<string, unknown>;

export interface Task {
  id: string;
  goal_id: string | null;
  title: string;
  description: string;
  status: string;
  pipeline_role: PipelineRole;
  assigned_adapter: AdapterName;
  depends_on: string | null;
  hitl_tier: HitlTier;
  spec_id: string | null;
  verify_json: string | null;
  tokens_in: number;
  tokens_out: number;
  assigned_at: string | null;
  created_at: string;
  updated_at: string;
  /** For a failed task: how its last run ended, in the agent's own words. */
  run_error?: string;
}

function oneOf<T extends string>(value: unknown, choices: readonly T[], fallback: T): T {
  return typeof value === 'string' && (choices as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** `now` stands in for a missing `updated_at` (for a task waiting for review: requested now). */
export function readTask(value: unknown, now: () => Date = () => new Date()): Task | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  const runError = text(record, 'run_error');
  return {
    id,
    goal_id: nullableText(record, 'goal_id'),
    title: text(record, 'title') || 'Task',
    description: text(record, 'description', ''),
    status: text(record, 'status', ''),
    pipeline_role: oneOf(record.pipeline_role, pipelineRoles, 'implement'),
    assigned_adapter: text(record, 'assigned_adapter') || 'claude',
    depends_on: nullableText(record, 'depends_on'),
    hitl_tier: oneOf<HitlTier>(record.hitl_tier, ['auto', 'notify', 'block'], 'block'),
    spec_id: nullableText(record, 'spec_id'),
    verify_json: nullableText(record, 'verify_json'),
    tokens_in: number(record, 'tokens_in', 0),
    tokens_out: number(record, 'tokens_out', 0),
    assigned_at: nullableText(record, 'assigned_at'),
    created_at: text(record, 'created_at', ''),
    updated_at: text(record, 'updated_at') || now().toISOString(),
    ...(runError ? { run_error: runError } : {}),
  };
}

const finishedTaskStatuses = new Set(['approved', 'done', 'failed', 'rejected', 'cancelled', 'archived']);

export function taskStatusGroup(task: Pick<Task, 'status'>): 'active' | 'finished' {
  return finishedTaskStatuses.has(task.status) ? 'finished' : 'active';
}

/** "approved" and "done" count as complete; "verify_failed" is active but shown as failed. */
export function isTaskComplete(task: Pick<Task, 'status'>): boolean {
  return task.status === 'approved' || task.status === 'done';
}

/**
 * The ids the task waits for. Null when `depends_on` is text that is not a JSON list: the task
 * card then shows the text itself. Missing, null and "[]" mean no dependencies.
 */
export function taskDependencyIds(task: Pick<Task, 'depends_on'>): string[] | null {
  if (task.depends_on === null) return [];
  const value = parseJsonText(task.depends_on);
  if (!Array.isArray(value)) return null;
  return value.filter((id): id is string => typeof id === 'string');
}

/** A `verify_json` that is missing or does not parse counts as no report. */
export function taskVerifyReport(task: Pick<Task, 'verify_json'>): VerifyReport | null {
  return objectFromJson(task.verify_json);
}

/** What the report says of the task's last run beyond its checks. */
export interface RunOutcome {
  /** The run ended well but changed no file. */
  changedNothing: boolean;
  /** What the agent's tool said went wrong while it went on: warnings, errors, refusals. */
  warnings: string[];
}

/** A report without these fields (written before they were kept) says nothing of the run. */
export function runOutcome(report: Record<string, unknown> | null): RunOutcome {
  const warnings = Array.isArray(report?.agentWarnings)
    ? report.agentWarnings.filter((warning): warning is string => typeof warning === 'string' && warning !== '')
    : [];
  return { changedNothing: report?.changedFiles === 0, warnings };
}

export interface SecurityTask {
  taskId: string;
  taskTitle: string;
  securityStatus: string;
  findingCount: number;
  autoBlock: boolean;
}

export interface SecuritySummary {
  gate: string;
  critical: number;
  high: number;
  medium: number;
  low: number;
  tasks: SecurityTask[];
}

/** An OK answer's summary; a record without a gate is not a summary anything can trust. */
export function readSecuritySummary(value: unknown): SecuritySummary | null {
  const record = asRecord(value);
  const gate = record && text(record, 'gate');
  if (!record || !gate) return null;
  return {
    gate,
    critical: number(record, 'critical', 0),
    high: number(record, 'high', 0),
    medium: number(record, 'medium', 0),
    low: number(record, 'low', 0),
    tasks: listOf(record, 'tasks', (entry) => {
      const task = asRecord(entry);
      const taskId = task && text(task, 'taskId');
      if (!task || !taskId) return null;
      return {
        taskId,
        taskTitle: text(task, 'taskTitle', ''),
        securityStatus: text(task, 'securityStatus', ''),
        findingCount: number(task, 'findingCount', 0),
        autoBlock: boolean(task, 'autoBlock', false),
      };
    }),
  };
}

/** "pass" is drawn in the success colour, "warn" in the warning colour, anything else as a failure. */
export function securityGateTone(gate: string): 'success' | 'warn' | 'error' {
  if (gate === 'pass') return 'success';
  return gate === 'warn' ? 'warn' : 'error';
}

/** A paged list answer: the records under `data` and the number of every match under `total`. */
export interface Page<T> {
  data: T[];
  total: number;
}

export function readPage<T>(answer: unknown, read: (entry: unknown) => T | null): Page<T> {
  const data = listOf(answer, 'data', read);
  return { data, total: number(asRecord(answer) ?? {}, 'total', data.length) };
}
