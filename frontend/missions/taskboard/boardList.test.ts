import { describe, expect, it } from 'vitest';
import { type Goal, readTask, type Task } from '../../shell/records/pipelineRecords';
import type { AgentRun } from '../../shell/runStore';
import { boardStats, goalGroups, runsByTask, shownTasks, statusColumns, taskTokens, ungroupedTitle } from './boardList';

function task(id: string, fields: Partial<Task> = {}): Task {
  return { ...readTask({ id, created_at: '2025-01-01T00:00:00.000Z', updated_at: '2025-01-01T00:00:00.000Z' })!, ...fields };
}
const ids = (tasks: readonly Task[]) => tasks.map((entry) => entry.id);
const goals = new Map<string, Goal>([['goal-a', { id: 'goal-a', title: 'Login' } as Goal]]);

describe('the shown list', () => {
  const tasks = [
    task('pending-old', { status: 'pending', updated_at: '2025-01-01T00:00:00.000Z' }),
    task('done', { status: 'done' }),
    task('pending-new', { status: 'pending', updated_at: '2025-01-03T00:00:00.000Z' }),
    task('odd', { status: 'verify_failed' }),
    task('review', { status: 'awaiting_review', assigned_adapter: 'gemini' }),
    task('running', { status: 'running', assigned_adapter: 'gemini' }),
    task('created-only', { status: 'pending', updated_at: '', created_at: '2025-01-02T00:00:00.000Z' }),
    task('failed', { status: 'failed' }),
    task('mine', { status: 'running', assigned_adapter: 'ollama' }),
  ];

  it('ranks by status, then newest first; finished tasks follow only while asked for', () => {
    const hidden = shownTasks(tasks, null, false);
    expect(ids(hidden.shown)).toEqual(['running', 'mine', 'review', 'pending-new', 'created-only', 'pending-old', 'odd']);
    expect(ids(hidden.finished)).toEqual(['done', 'failed']);
    expect(ids(shownTasks(tasks, null, true).shown).slice(-2)).toEqual(['done', 'failed']);
  });

  it('filters by the exact adapter', () => {
    expect(ids(shownTasks(tasks, 'gemini', true).shown)).toEqual(['running', 'review']);
    expect(ids(shownTasks(tasks, 'Gemini', true).shown)).toEqual([]);
  });
});

describe('the goal groups', () => {
  it('put groups with a running task first, then newest first, and title unknown goals as ungrouped', () => {
    const shown = [
      task('old-running', { goal_id: 'goal-old', status: 'running', created_at: '2024-01-01T00:00:00.000Z' }),
      task('new', { goal_id: 'goal-a', created_at: '2025-05-01T00:00:00.000Z', pipeline_role: 'spec' }),
      task('loose', { goal_id: null, created_at: '2025-04-01T00:00:00.000Z' }),
    ];
    const groups = goalGroups(shown, goals);
    expect(groups.map((group) => [group.title, ids(group.tasks)])).toEqual([
      [ungroupedTitle, ['old-running']],
      ['Login', ['new']],
      [ungroupedTitle, ['loose']],
    ]);
    expect(groups[0]!.active).toBe(1);
  });

  it('counts progress and roles; a role outside the columns counts but stands in none', () => {
    const shown = [
      task('a', { goal_id: 'goal-a', status: 'done', pipeline_role: 'implement' }),
      task('b', { goal_id: 'goal-a', status: 'approved', pipeline_role: 'implement' }),
      task('c', { goal_id: 'goal-a', status: 'awaiting_review', pipeline_role: 'review' }),
      { ...task('d', { goal_id: 'goal-b', status: 'running' }), pipeline_role: 'docs' } as unknown as Task,
    ];
    const [first, second] = goalGroups(shown, goals);
    expect(Math.round(second!.progress * 100)).toBe(67);
    expect(second!.awaitingReview).toBe(1);
    expect(second!.roles.filter((role) => role.tasks.length > 0).map((role) => role.key)).toEqual(['implement', 'review']);
    expect(first!.tasks).toHaveLength(1);
    expect(first!.roles.every((role) => role.tasks.length === 0)).toBe(true);
    expect(goalGroups([], goals)).toEqual([]);
  });
});

describe('the Board', () => {
  it('puts every status in one of four columns', () => {
    const statuses = ['pending', 'running', 'awaiting_review', 'done', 'approved', 'failed', 'rejected', 'archived', 'compacted'];
    const columns = statusColumns(statuses.map((status) => task(status, { status })));
    expect(columns.map((column) => [column.label, ids(column.tasks)])).toEqual([
      ['Queued', ['pending', 'failed', 'rejected', 'archived', 'compacted']],
      ['Active', ['running']],
      ['Review', ['awaiting_review']],
      ['Complete', ['done', 'approved']],
    ]);
  });
});

describe("a task's runs on the board", () => {
  const run = (id: string, taskId: string, startedAt: string, tokens = 0): AgentRun => ({
    id,
    adapter: 'claude',
    pipelineRole: 'implement',
    status: 'completed',
    taskId,
    taskTitle: '',
    tokensIn: tokens,
    tokensOut: 0,
    startedAt,
  });

  it('follows the newest run of a retried task, in whatever order the store holds them', () => {
    const oldest = run('first', 'a', '2026-01-01T00:00:00Z');
    const newest = run('retry', 'a', '2026-01-01T00:05:00Z');
    const other = run('other', 'b', '');
    for (const runs of [[newest, other, oldest], [oldest, newest, other]]) {
      const byTask = runsByTask(runs);
      expect(byTask.get('a')?.id).toBe('retry');
      expect(byTask.get('b')?.id).toBe('other');
    }
    const sameMoment = run('listed-second', 'a', newest.startedAt);
    expect(runsByTask([newest, sameMoment]).get('a')?.id).toBe('retry');
  });

  it.each([
    ['the record, which holds its runs already', 418, run('r', 'a', '', 300), 418],
    ['a live run counted past the loaded record', 100, run('r', 'a', '', 700), 700],
    ['no run', 891, undefined, 891],
  ])('a task counts %s', (_name, recorded, agentRun, total) => {
    expect(taskTokens(task('a', { tokens_in: recorded, tokens_out: 0 }), agentRun)).toBe(total);
  });

  it('sums the header tokens from the shown tasks, with no runs in the store as well', () => {
    const shown = [task('a', { tokens_in: 400, tokens_out: 18 }), task('b', { tokens_in: 800, tokens_out: 91 })];
    expect(boardStats(shown, new Map()).tokens).toBe(1309);
    expect(boardStats(shown, runsByTask([run('r', 'a', '', 2000)])).tokens).toBe(2891);
  });
});
