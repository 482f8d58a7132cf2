import { describe, expect, it } from 'vitest';
import { readPoolStatus } from '../../shell/records/serverRecords';
import type { ReviewQueueItem } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import {
  activeGoals,
  agentOrder,
  cellCounts,
  performanceRows,
  performanceTotals,
  pipelineCounts,
  poolView,
  quickActions,
  scanLines,
  securityLevel,
  stageStats,
  usageBar,
} from './panelModel';
import { run } from './testRuns';

const queued = (targetId: string): ReviewQueueItem => ({
  targetType: 'task',
  targetId,
  title: `Review ${targetId}`,
  adapter: 'claude',
  role: 'implement',
  tokensIn: 0,
  tokensOut: 0,
  requestedAt: '2026-01-01T00:00:00.000Z',
});

describe('the pipeline panel', () => {
  it('counts by its own roles: a run awaiting review once at BUILD, a stray role nowhere', () => {
    const counts = pipelineCounts([
      run('1'),
      run('2'),
      run('3', { status: 'awaiting_review' }),
      run('4', { pipelineRole: 'planner' }),
    ]);
    const build = counts.cells.find((cell) => cell.key === 'implement');
    expect(build).toMatchObject({ label: 'Build', running: 2, review: 1, total: 3 });
    expect(counts.cells.find((cell) => cell.key === 'review')?.total).toBe(0);
    expect(counts.cells.reduce((sum, cell) => sum + cell.total, 0)).toBe(3);
    expect(counts.running).toBe(3);
    expect(build && cellCounts(build).map((part) => part.text)).toEqual(['2 run', '1 rev']);
  });

  it.each([
    [0, 'idle'],
    [1, '1 task'],
    [3, '3 tasks'],
  ])('a cell of %i finished runs reads %s', (total, text) => {
    const cell = { key: 'spec' as const, label: 'Spec', color: '#7C6CFF', running: 0, review: 0, total };
    expect(cellCounts(cell)).toEqual([{ text, tone: 'dim' }]);
  });
});

describe('the agent activity panel', () => {
  it('lists the running runs first, each part in the store order', () => {
    const runs = [run('a', { status: 'completed' }), run('b'), run('c', { status: 'failed' }), run('d')];
    expect(agentOrder(runs).map((entry) => entry.id)).toEqual(['b', 'd', 'a', 'c']);
  });
});

describe('the quick actions panel', () => {
  const awaiting = [run('1', { status: 'awaiting_review' }), run('2', { status: 'awaiting_review' })];
  const running = Array.from({ length: 8 }, (_, index) => run(`r${index}`));

  it('shows only the new mission row with no runs and no queue', () => {
    expect(quickActions([], [])).toEqual({ pending: null, awaiting: null, running: null });
  });

  it('prefers the review queue to the runs awaiting review', () => {
    const one = quickActions(awaiting, [queued('t1')]);
    expect(one.pending).toEqual({ item: queued('t1'), more: 0 });
    expect(one.awaiting).toBeNull();
    expect(quickActions(awaiting, [queued('t1'), queued('t2'), queued('t3')]).pending?.more).toBe(2);
    expect(quickActions(awaiting, []).awaiting?.count).toBe(2);
  });

  it("leaves out a queued task whose run is running again, so the runs awaiting review show instead", () => {
    const sentBack = quickActions([run('x', { taskId: 't1' }), ...awaiting], [queued('t1')]);
    expect(sentBack.pending).toBeNull();
    expect(sentBack.awaiting?.count).toBe(2);
    expect(sentBack.running?.count).toBe(1);
    expect(quickActions([run('x', { taskId: 't1' })], [queued('t1'), queued('t2')]).pending).toEqual({ item: queued('t2'), more: 0 });
  });

  it('heads eight running runs with 8 but lists four', () => {
    const actions = quickActions(running, []);
    expect(actions.running?.count).toBe(8);
    expect(actions.running?.runs.map((entry) => entry.id)).toEqual(['r0', 'r1', 'r2', 'r3']);
  });
});

describe('the stage detail panel', () => {
  it('counts only completed runs as done', () => {
    const runs = [run('1'), run('2', { status: 'awaiting_review' }), run('3', { status: 'completed' }), run('4', { status: 'done' })];
    expect(stageStats(runs)).toEqual({ running: 1, review: 1, done: 1 });
  });
});

describe('the pool panel', () => {
  it('takes a capacity of 5 without maxConcurrent and warns at 4 of 5', () => {
    const view = poolView(readPoolStatus({ active: 4 }));
    expect(view.capacity).toBe(5);
    expect(usageBar('TOTAL SLOTS', view.active, view.capacity)).toMatchObject({ fill: 80, warn: true });
    expect(usageBar('TOTAL SLOTS', 3, 5).warn).toBe(false);
    expect(poolView(null)).toEqual({ active: 0, queued: 0, capacity: 5, adapters: [] });
  });

  it('draws one bar per adapter limit, a number or an object, counting its active tasks', () => {
    const view = poolView(
      readPoolStatus({
        adapterLimits: { claude: 2, gemini: { maxConcurrent: 3 }, codex: 0 },
        activeTasks: [{ adapter: 'claude' }, { adapter: 'codex' }, { adapter: 'claude' }],
      }),
    );
    expect(view.adapters).toEqual([
      { adapter: 'claude', used: 2, limit: 2 },
      { adapter: 'gemini', used: 0, limit: 3 },
      { adapter: 'codex', used: 1, limit: 0 },
    ]);
    expect(usageBar('CODEX', 1, 0)).toMatchObject({ fill: 0, warn: false });
    expect(usageBar('OVER', 7, 5).fill).toBe(100);
  });
});

describe('the security panel', () => {
  const scan = (id: string, overall: unknown, check?: unknown) => ({ id, task_title: `Task ${id}`, overall, security_check_json: check });

  it('counts an "error" scan as a failure and raises the alert', () => {
    const lines = scanLines({ results: [scan('1', 'pass'), scan('2', 'warn'), scan('3', 'error'), scan('4', undefined)] }) ?? [];
    expect(lines.map((line) => line.severity)).toEqual(['pass', 'warn', 'fail', 'fail']);
    expect(securityLevel(lines)).toMatchObject({ pass: 1, warn: 1, fail: 2, word: 'ALERT', color: theme.error, badge: '2 fail' });
    expect(securityLevel(lines.slice(0, 2))).toMatchObject({ word: 'WARNING', badge: '1 warn' });
    expect(securityLevel([])).toMatchObject({ word: 'CLEAR', color: theme.success, badge: null });
  });

  it('counts findings and secret findings, and none for text that is not JSON', () => {
    const lines =
      scanLines({
        results: [
          scan('1', 'fail', JSON.stringify({ findings: [1, 2], secret_findings: [{ file: 'a' }] })),
          scan('2', 'fail', '{not json'),
          scan('3', 'pass'),
          { id: '4', overall: 'pass' },
        ],
      }) ?? [];
    expect(lines.map((line) => line.findings)).toEqual([3, 0, 0, 0]);
    expect(lines[3]?.title).toBe('Unknown task');
  });

  it('keeps the scans it had for an answer without results, and counts all six of six', () => {
    expect(scanLines({ data: [] })).toBeNull();
    const six = scanLines({ results: Array.from({ length: 6 }, (_, index) => scan(String(index), 'warn')) }) ?? [];
    expect(six).toHaveLength(6);
    expect(securityLevel(six).badge).toBe('6 warn');
  });
});

describe('the performance panel', () => {
  it('orders adapters by tasks and puts one known only by its tokens last at 0/0', () => {
    const rows = performanceRows({
      completionByAdapter: [
        { adapter: 'gemini', total_tasks: 2, completed_tasks: 1 },
        { adapter: 'claude', total_tasks: 5, completed_tasks: 4 },
      ],
      tokensByAdapter: [
        { adapter: 'codex', total_tokens_in: 10, total_tokens_out: 5 },
        { adapter: 'claude', total_tokens_in: 100, total_tokens_out: 50 },
      ],
    });
    expect(rows).toEqual([
      { adapter: 'claude', total: 5, completed: 4, rate: 80, tokensIn: 100, tokensOut: 50 },
      { adapter: 'gemini', total: 2, completed: 1, rate: 50, tokensIn: 0, tokensOut: 0 },
      { adapter: 'codex', total: 0, completed: 0, rate: 0, tokensIn: 10, tokensOut: 5 },
    ]);
    expect(performanceTotals(rows ?? [], [run('1', { tokensIn: 1, tokensOut: 2 })])).toEqual({
      tokensIn: 111,
      tokensOut: 57,
      success: (5 / 7) * 100,
    });
  });

  it('counts a finished run once, from the answer, and a run under way from the store', () => {
    // The answer holds the finished run's 909 in and 482 out; the store still lists that run.
    const rows = performanceRows({ tokensByAdapter: [{ adapter: 'claude', total_tokens_in: 909, total_tokens_out: 482 }] }) ?? [];
    const runs = [
      run('done', { status: 'completed', tokensIn: 909, tokensOut: 482, finishedAt: '2026-01-01T00:01:00.000Z' }),
      run('live', { tokensIn: 40, tokensOut: 2 }),
    ];
    expect(performanceTotals(rows, runs)).toEqual({ tokensIn: 949, tokensOut: 484, success: 0 });
  });

  it('adds the runs’ tokens to an empty answer with a success of 0', () => {
    const rows = performanceRows({}) ?? [];
    expect(rows).toEqual([]);
    expect(performanceTotals(rows, [run('1', { tokensIn: 1200, tokensOut: 30 })])).toEqual({ tokensIn: 1200, tokensOut: 30, success: 0 });
    expect(performanceRows('nonsense')).toBeNull();
  });
});

describe('the goals panel', () => {
  it('hides archived and cancelled goals and keeps a progress above 100', () => {
    const goals = activeGoals({
      data: [
        { id: 'g1', title: 'One', status: 'running', progress_percent: 120 },
        { id: 'g2', title: 'Two', status: 'archived' },
        { id: 'g3', title: 'Three', status: 'cancelled' },
        { id: 'g4', title: 'Four', status: 'pending' },
      ],
    });
    expect(goals).toEqual([
      { id: 'g1', title: 'One', status: 'running', progress: 120 },
      { id: 'g4', title: 'Four', status: 'pending', progress: 0 },
    ]);
    expect(activeGoals({ error: 'no' })).toBeNull();
  });
});
