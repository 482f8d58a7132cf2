import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import type { Task } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { GoalParagraphs } from './goalParts';
import { statusColor, type StatusPlace } from './goalStatusColors';
import { useReviewStore } from '../../shell/reviewStore';
import { GoalReviewTab, GoalSpecsTab, GoalTasksTab, specsTile, tasksByRole, tasksTile } from './GoalTabs';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
beforeEach(() => {
  sidecar = testSidecar(apiFetch);
});
afterEach(() => vi.restoreAllMocks());

const spec = (id: string, status: string): Spec => ({
  id,
  goal_id: 'g1',
  title: `Spec ${id}`,
  agent_role: 'spec',
  status,
  content: '',
});
const task = (id: string, status: string, pipeline_role = 'implement', assigned_adapter = 'claude'): Task =>
  ({
    id,
    goal_id: 'g1',
    title: `Task ${id}`,
    description: '',
    status,
    pipeline_role,
    assigned_adapter,
    updated_at: '2026-01-02T03:04:05Z',
  }) as Task;

describe('stat tiles', () => {
  it.each([
    ['two of three specs approved, one pending', () => specsTile([spec('a', 'approved'), spec('b', 'approved'), spec('c', 'pending_review')]), '2/3', '1 pending review', theme.accent],
    ['a spec being written', () => specsTile([spec('a', 'approved'), spec('b', 'draft')]), '1/2', '1 generating', theme.accent],
    ['no specs', () => specsTile([]), '0/0', 'all reviewed', theme.accent],
    ['every spec approved', () => specsTile([spec('a', 'approved')]), '1/1', 'all reviewed', theme.success],
    ['four finished tasks', () => tasksTile([task('a', 'done'), task('b', 'approved'), task('c', 'done'), task('d', 'approved')]), '4/4', 'idle', theme.success],
    ['a running and a failed task', () => tasksTile([task('a', 'running'), task('b', 'failed')]), '0/2', '1 running', theme.running],
    ['a failed task', () => tasksTile([task('a', 'failed'), task('b', 'done')]), '1/2', '1 failed', theme.running],
    ['no tasks', () => tasksTile([]), '0/0', 'none yet', theme.running],
  ])('%s', (_case, tile, value, sub, color) => {
    expect(tile()).toEqual({ value, sub, color });
  });
});

describe('status colours by place', () => {
  const places: StatusPlace[] = ['badge', 'taskDot', 'specDot', 'specTimeline', 'taskTimeline'];
  const { success: S, running: R, accent: A, error: E, textDim: D } = theme;
  it.each([
    ['approved', [S, S, S, S, S]],
    ['done', [S, S, D, D, D]],
    ['running', [R, R, D, D, R]],
    ['draft', [R, D, R, R, D]],
    ['pending_review', [A, D, A, A, D]],
    ['awaiting_review', [A, A, D, D, D]],
    ['failed', [E, E, D, D, E]],
    ['cancelled', [D, D, D, D, D]],
  ])('%s', (status, colors) => {
    expect(places.map((place) => statusColor(status, place))).toEqual(colors);
  });
});

describe('the tasks tab', () => {
  it('groups by role in the order roles first occur, a task without one under "other"', () => {
    const tasks = [task('1', 'done'), task('2', 'done', 'test_spec'), task('3', 'done'), task('4', 'done', '')];
    expect(tasksByRole(tasks).map(([role, group]) => [role, group.map((entry) => entry.id)])).toEqual([
      ['implement', ['1', '3']],
      ['test_spec', ['2']],
      ['other', ['4']],
    ]);
    render(<GoalTasksTab tasks={tasks} />);
    expect(screen.getAllByTestId('goal-task-group')).toHaveLength(3);
  });

  it('retries a failed task with its adapter, one request at a time, without opening its transcript', async () => {
    let answer: (reply: Response) => void = () => undefined;
    vi.mocked(apiFetch).mockImplementation(() => new Promise<Response>((resolve) => (answer = resolve)));
    const onViewTranscript = vi.fn();
    const onRetryFailed = vi.fn();
    render(<GoalTasksTab tasks={[task('t1', 'failed', 'implement', 'codex')]} onViewTranscript={onViewTranscript} onRetryFailed={onRetryFailed} />);
    const retry = screen.getByRole('button', { name: 'Retry' });
    fireEvent.click(retry);
    fireEvent.click(retry);
    expect(apiFetch).toHaveBeenCalledTimes(1);
    expect(vi.mocked(apiFetch).mock.calls[0]).toEqual([
      '/api/tasks/t1/reassign',
      expect.objectContaining({ method: 'POST', body: JSON.stringify({ adapter: 'codex' }) }),
    ]);
    expect(retry).toBeDisabled();
    expect(onViewTranscript).not.toHaveBeenCalled();
    answer(new Response(JSON.stringify({ error: 'The task is running.' }), { status: 409 }));
    await vi.waitFor(() => expect(onRetryFailed).toHaveBeenCalledWith('The task is running.'));
    expect(retry).toBeEnabled();
    expect(within(screen.getByTestId('goal-task-card')).getByTestId('goal-status-badge')).toHaveTextContent('failed');
  });

  it("shows why a failed task's run failed, and nothing for one that did not fail", () => {
    const failed = { ...task('t1', 'failed'), run_error: 'Connection failed: error sending request' } as Task;
    const { unmount } = render(<GoalTasksTab tasks={[failed]} onViewTranscript={() => undefined} />);
    expect(screen.getByTestId('goal-task-run-error')).toHaveTextContent('Connection failed: error sending request');
    unmount();
    render(<GoalTasksTab tasks={[{ ...failed, status: 'running' }]} onViewTranscript={() => undefined} />);
    expect(screen.queryByTestId('goal-task-run-error')).toBeNull();
  });

  it.each([
    ['changed no file', { changedFiles: 0, agentWarnings: [] }, true, null],
    ['warned on the way', { changedFiles: 2, agentWarnings: ['WARNING: the sandbox could not start'] }, false, 'WARNING: the sandbox could not start'],
    ['warned twice', { changedFiles: 1, agentWarnings: ['First', 'Second'] }, false, '2 warnings from the agent: First'],
  ])('says when a run that ended well %s', (_case, report, changedNothing, warnings) => {
    const reviewed = { ...task('t1', 'awaiting_review'), verify_json: JSON.stringify({ overall: 'pass', ...report }) } as Task;
    render(<GoalTasksTab tasks={[reviewed]} onViewTranscript={() => undefined} />);
    expect(screen.queryByTestId('run-changed-nothing') !== null).toBe(changedNothing);
    if (warnings === null) expect(screen.queryByTestId('run-warnings')).toBeNull();
    else expect(screen.getByTestId('run-warnings')).toHaveTextContent(warnings);
  });

  it('says nothing of a run whose report changed files without warnings, or has no such fields', () => {
    for (const report of [{ changedFiles: 1, agentWarnings: [] }, { overall: 'pass' }]) {
      const reviewed = { ...task('t1', 'awaiting_review'), verify_json: JSON.stringify(report) } as Task;
      const { unmount } = render(<GoalTasksTab tasks={[reviewed]} onViewTranscript={() => undefined} />);
      expect(screen.queryByTestId('run-outcome-notes')).toBeNull();
      unmount();
    }
  });

  it('opens the transcript of a clicked card', () => {
    const onViewTranscript = vi.fn();
    render(<GoalTasksTab tasks={[task('t1', 'running', 'implement', 'gemini')]} onViewTranscript={onViewTranscript} />);
    fireEvent.click(screen.getByTestId('goal-task-card'));
    expect(onViewTranscript).toHaveBeenCalledWith('t1', 'gemini');
    expect(sidecar.requests).toHaveLength(0);
  });
});

it('the specs tab approves a pending spec without opening it, and opens a row that is clicked', () => {
  const onView = vi.fn();
  const onApprove = vi.fn();
  const onRevise = vi.fn();
  render(<GoalSpecsTab specs={[spec('s1', 'pending_review'), spec('s2', 'approved')]} onView={onView} onApprove={onApprove} onRevise={onRevise} />);
  fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
  fireEvent.click(screen.getByRole('button', { name: 'Revise' }));
  expect(onApprove).toHaveBeenCalledWith('s1');
  expect(onRevise).toHaveBeenCalledWith('s2');
  expect(onView).not.toHaveBeenCalled();
  fireEvent.click(screen.getByText('Spec s2'));
  expect(onView).toHaveBeenCalledWith(expect.objectContaining({ id: 's2' }));
  expect(screen.getAllByTestId('goal-status-badge')[0]).toHaveTextContent('pending review');
});

describe('the review tab', () => {
  it('opens the review workspace on the clicked task, ahead of the queue', () => {
    useReviewStore.setState(useReviewStore.getInitialState(), true);
    const waiting = { ...task('t9', 'awaiting_review'), hitl_tier: 'block' } as Task;
    useReviewStore.setState({ queue: [{ targetType: 'task', targetId: 't1', title: 'First', adapter: 'claude', role: 'implement', tokensIn: 0, tokensOut: 0, requestedAt: '' }] });
    render(<GoalReviewTab tasks={[waiting]} />);
    fireEvent.click(screen.getByTestId('goal-task-card'));
    const state = useReviewStore.getState();
    expect(state.workspaceOpen).toBe(true);
    expect(state.queue.map((item) => [item.targetId, item.tier])).toEqual([
      ['t9', 'block'],
      ['t1', undefined],
    ]);
  });
});

describe('GoalParagraphs', () => {
  it('cuts a long paragraph at 500 characters and keeps a question block whole', () => {
    const long = 'x'.repeat(600);
    const answer = 'y'.repeat(700);
    render(<GoalParagraphs text={`${long}\n\nWhy?\n${answer}`} />);
    expect(screen.getByTestId('goal-paragraph').textContent).toBe(`${'x'.repeat(500)}...`);
    expect(screen.getByTestId('goal-question')).toHaveTextContent(answer);
  });

  it('gives no piece the first-paragraph weight when the text begins with a blank line', () => {
    render(<GoalParagraphs text={'\n\nSecond piece'} />);
    expect(screen.getByTestId('goal-paragraph')).toHaveStyle({ fontWeight: '400' });
  });
});
