// What each HUD panel shows, derived from the stores and the sidecar's answers.
import { parseJsonText } from '../../shell/records/jsonText';
import { asRecord, listOf, number, text } from '../../shell/records/fields';
import { readGoal } from '../../shell/records/pipelineRecords';
import type { PoolStatus } from '../../shell/records/serverRecords';
import type { ReviewQueueItem } from '../../shell/reviewStore';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { pipelineStages, type StageKey } from './commandCenterModel';

const isRunning = (run: AgentRun) => run.status === 'running';
const isAwaiting = (run: AgentRun) => run.status === 'awaiting_review';

export interface PipelineCell {
  key: StageKey;
  label: string;
  color: string;
  running: number;
  review: number;
  total: number;
}

export interface PipelineCounts {
  cells: PipelineCell[];
  running: number;
  review: number;
}

/** Runs per pipeline cell by the cell's own roles: a role of no cell is counted nowhere. */
export function pipelineCounts(runs: readonly AgentRun[]): PipelineCounts {
  const cells = pipelineStages.map((stage) => {
    const own = runs.filter((run) => stage.roles.includes(run.pipelineRole));
    return {
      key: stage.key,
      label: stage.label,
      color: stage.color,
      running: own.filter(isRunning).length,
      review: own.filter(isAwaiting).length,
      total: own.length,
    };
  });
  return { cells, running: runs.filter(isRunning).length, review: runs.filter(isAwaiting).length };
}

/** The words under a cell's label. */
export function cellCounts(cell: PipelineCell): Array<{ text: string; tone: 'stage' | 'warn' | 'dim' }> {
  const parts: Array<{ text: string; tone: 'stage' | 'warn' | 'dim' }> = [];
  if (cell.running > 0) parts.push({ text: `${cell.running} run`, tone: 'stage' });
  if (cell.review > 0) parts.push({ text: `${cell.review} rev`, tone: 'warn' });
  if (parts.length === 0) parts.push({ text: cell.total > 0 ? `${cell.total} ${cell.total === 1 ? 'task' : 'tasks'}` : 'idle', tone: 'dim' });
  return parts;
}

/** Running runs first, each part in the store's order. */
export function agentOrder(runs: readonly AgentRun[]): AgentRun[] {
  return [...runs.filter(isRunning), ...runs.filter((run) => !isRunning(run))];
}

export function runTokens(run: AgentRun): number {
  return (run.tokensIn || 0) + (run.tokensOut || 0);
}

export function totalTokens(runs: readonly AgentRun[]): number {
  return runs.reduce((sum, run) => sum + runTokens(run), 0);
}

/** The last 500 characters of a run's output. */
export function outputTail(output: string): string {
  return output.length > 500 ? output.slice(-500) : output;
}

/** Upper-cased with underscores as spaces: awaiting_review → AWAITING REVIEW. */
export function spacedUpper(value: string): string {
  return value.toUpperCase().replace(/_/g, ' ');
}

export interface QuickActions {
  pending: { item: ReviewQueueItem; more: number } | null;
  awaiting: { count: number; runs: AgentRun[] } | null;
  running: { count: number; runs: AgentRun[] } | null;
}

/**
 * The queue holds what was asked for review when it was asked; a task that has been sent back to
 * work since (its run is running again) waits for no review now.
 */
export function quickActions(runs: readonly AgentRun[], queue: readonly ReviewQueueItem[]): QuickActions {
  const awaiting = runs.filter(isAwaiting);
  const running = runs.filter(isRunning);
  const working = new Set(running.map((run) => run.taskId).filter((taskId) => taskId !== ''));
  const waiting = queue.filter((item) => !(item.targetType === 'task' && working.has(item.targetId)));
  return {
    pending: waiting[0] ? { item: waiting[0], more: waiting.length - 1 } : null,
    awaiting: waiting.length === 0 && awaiting.length > 0 ? { count: awaiting.length, runs: awaiting.slice(0, 3) } : null,
    running: running.length > 0 ? { count: running.length, runs: running.slice(0, 4) } : null,
  };
}

export function stageStats(runs: readonly AgentRun[]): { running: number; review: number; done: number } {
  return {
    running: runs.filter(isRunning).length,
    review: runs.filter(isAwaiting).length,
    done: runs.filter((run) => run.status === 'completed').length,
  };
}

/** Fill of a usage bar in percent, capped at 100; a limit of 0 fills nothing. */
export function usageFill(used: number, max: number): number {
  return max > 0 ? Math.min(100, (used / max) * 100) : 0;
}

export interface UsageBarValues {
  label: string;
  used: number;
  max: number;
  fill: number;
  warn: boolean;
}

export function usageBar(label: string, used: number, max: number): UsageBarValues {
  const fill = usageFill(used, max);
  return { label, used, max, fill, warn: fill >= 80 };
}

export interface PoolView {
  active: number;
  queued: number;
  capacity: number;
  adapters: Array<{ adapter: string; used: number; limit: number }>;
}

export function poolView(pool: PoolStatus | null): PoolView {
  const limits = pool?.adapterLimits ?? {};
  const tasks = pool?.activeTasks ?? [];
  return {
    active: pool?.active ?? 0,
    queued: pool?.queued ?? 0,
    capacity: pool?.maxConcurrent ?? 5,
    adapters: Object.entries(limits).map(([adapter, limit]) => ({
      adapter,
      used: tasks.filter((task) => task.adapter === adapter).length,
      limit: typeof limit === 'number' ? limit : (limit?.maxConcurrent ?? 0),
    })),
  };
}

export type Severity = 'pass' | 'warn' | 'fail';

export interface ScanLine {
  id: string;
  title: string;
  severity: Severity;
  findings: number;
}

function findingsCount(checkJson: unknown): number {
  const check = asRecord(parseJsonText(checkJson === undefined || checkJson === null ? '{}' : checkJson));
  if (!check) return 0;
  const length = (value: unknown) => (Array.isArray(value) ? value.length : 0);
  return length(check.findings) + length(check.secret_findings);
}

export function readScanLine(value: unknown): ScanLine | null {
  const record = asRecord(value);
  if (!record) return null;
  const overall = record.overall;
  return {
    id: text(record, 'id', ''),
    title: text(record, 'task_title') ?? 'Unknown task',
    severity: overall === 'pass' ? 'pass' : overall === 'warn' ? 'warn' : 'fail',
    findings: findingsCount(record.security_check_json),
  };
}

/** The scans of an answer, or null when it has no `results`, so the last ones stay. */
export function scanLines(answer: unknown): ScanLine[] | null {
  if (!Array.isArray(asRecord(answer)?.results)) return null;
  return listOf(answer, 'results', readScanLine);
}

export interface SecurityLevel {
  pass: number;
  warn: number;
  fail: number;
  word: 'ALERT' | 'WARNING' | 'CLEAR';
  color: string;
  badge: string | null;
}

export function securityLevel(lines: readonly ScanLine[]): SecurityLevel {
  const count = (severity: Severity) => lines.filter((line) => line.severity === severity).length;
  const pass = count('pass');
  const warn = count('warn');
  const fail = count('fail');
  if (fail > 0) return { pass, warn, fail, word: 'ALERT', color: theme.error, badge: `${fail} fail` };
  if (warn > 0) return { pass, warn, fail, word: 'WARNING', color: theme.warn, badge: `${warn} warn` };
  return { pass, warn, fail, word: 'CLEAR', color: theme.success, badge: null };
}

export function severityColor(severity: Severity): string {
  return severity === 'pass' ? theme.success : severity === 'warn' ? theme.warn : theme.error;
}

export interface PerformanceRow {
  adapter: string;
  total: number;
  completed: number;
  rate: number;
  tokensIn: number;
  tokensOut: number;
}

function adapterEntries(answer: Record<string, unknown>, key: string): Array<Record<string, unknown>> {
  const list = answer[key];
  return Array.isArray(list) ? list.map(asRecord).filter((entry): entry is Record<string, unknown> => entry !== null) : [];
}

/** One row per adapter met in either list, the most tasks first. Null for an unreadable answer. */
export function performanceRows(answer: unknown): PerformanceRow[] | null {
  const record = asRecord(answer);
  if (!record) return null;
  const completion = adapterEntries(record, 'completionByAdapter');
  const tokens = adapterEntries(record, 'tokensByAdapter');
  const adapters: string[] = [];
  for (const entry of [...completion, ...tokens]) {
    const adapter = text(entry, 'adapter');
    if (adapter !== undefined && !adapters.includes(adapter)) adapters.push(adapter);
  }
  const rows = adapters.map((adapter) => {
    const tasks = completion.find((entry) => entry.adapter === adapter) ?? {};
    const used = tokens.find((entry) => entry.adapter === adapter) ?? {};
    const total = number(tasks, 'total_tasks', 0);
    const completed = number(tasks, 'completed_tasks', 0);
    return {
      adapter,
      total,
      completed,
      rate: total > 0 ? (completed / total) * 100 : 0,
      tokensIn: number(used, 'total_tokens_in', 0),
      tokensOut: number(used, 'total_tokens_out', 0),
    };
  });
  // A stable sort keeps rows of equal totals in the order first met.
  return rows.sort((a, b) => b.total - a.total);
}

/** The answer counts finished runs; the store adds the runs still under way, so no run counts twice. */
export function performanceTotals(rows: readonly PerformanceRow[], runs: readonly AgentRun[]) {
  const sum = (values: number[]) => values.reduce((total, value) => total + value, 0);
  const tasks = sum(rows.map((row) => row.total));
  const running = runs.filter((run) => run.status === 'running');
  return {
    tokensIn: sum(rows.map((row) => row.tokensIn)) + sum(running.map((run) => run.tokensIn || 0)),
    tokensOut: sum(rows.map((row) => row.tokensOut)) + sum(running.map((run) => run.tokensOut || 0)),
    success: tasks > 0 ? (sum(rows.map((row) => row.completed)) / tasks) * 100 : 0,
  };
}

export function rateColor(rate: number): string {
  return rate >= 80 ? theme.success : rate >= 50 ? theme.warn : theme.error;
}

export interface GoalLine {
  id: string;
  title: string;
  status: string;
  progress: number;
}

/** The goals of an answer without the cancelled and archived ones, or null without `data`. */
export function activeGoals(answer: unknown): GoalLine[] | null {
  if (!Array.isArray(asRecord(answer)?.data)) return null;
  return listOf(answer, 'data', readGoal)
    .filter((goal) => goal.status !== 'cancelled' && goal.status !== 'archived')
    .map((goal) => ({ id: goal.id, title: goal.title, status: goal.status, progress: goal.progress_percent }));
}

export function goalMarkColor(status: string): string {
  if (status === 'running') return theme.accent;
  if (status === 'done') return theme.success;
  if (status === 'failed') return theme.error;
  return theme.textDim;
}

export const isSpecDone = (status: string) => status === 'done' || status === 'approved';
