import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../settings/testSidecar';
import { apiFetch } from '../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import { type AgentRun, useRunStore } from '../shell/runStore';
import TaskBoard from './TaskBoard';
import { cardActions } from './taskboard/TaskCard';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();
const tasksPath = 'GET /api/tasks?limit=100';

function task(id: string, fields: Record<string, unknown> = {}) {
  const now = new Date().toISOString();
  return { id, title: `Task ${id}`, status: 'pending', pipeline_role: 'implement', assigned_adapter: 'claude', hitl_tier: 'notify', created_at: now, updated_at: now, ...fields };
}

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/goals?limit=50', { body: { data: [{ id: 'goal-1', title: 'Login flow' }] } });
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
  useRunStore.setState({ runs: [] });
});
afterEach(() => {
  vi.restoreAllMocks();
  listeners.clear();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const card = (id: string) => screen.getByText(`Task ${id}`).closest('[data-testid="task-card"]') as HTMLElement;
const openCard = (id: string) => fireEvent.click(screen.getByText(`Task ${id}`));

describe('the task board', () => {
  it('groups tasks by goal, marks blocked ones, and counts what is shown', async () => {
    sidecar.answer(tasksPath, {
      body: {
        data: [
          task('a', { goal_id: 'goal-1', status: 'running', pipeline_role: 'spec', tokens_in: 1200 }),
          task('b', { goal_id: 'goal-1', depends_on: '["a"]' }),
          task('c', { goal_id: 'goal-gone', status: 'done' }),
        ],
      },
    });
    render(<TaskBoard />);
    expect(screen.getByText('Loading tasks...')).toBeInTheDocument();
    await settle();
    expect(screen.getAllByTestId('goal-group-title').map((title) => title.textContent)).toEqual(['Login flow']);
    expect(screen.getByText('2 tasks')).toBeInTheDocument();
    expect(screen.getByText('1 active')).toBeInTheDocument();
    expect(screen.getByText('BLOCKED')).toBeInTheDocument();
    expect(card('b')).toHaveStyle({ opacity: '0.5' });
    expect(screen.getByTestId('task-stat-complete')).toHaveTextContent('0');

    fireEvent.click(screen.getByRole('button', { name: 'Show archived (1)' }));
    expect(screen.getAllByTestId('goal-group-title').map((title) => title.textContent)).toEqual(['Login flow', 'Ungrouped Tasks']);
    expect(screen.getByTestId('task-stat-complete')).toHaveTextContent('1');
    expect(screen.getAllByTestId('goal-progress-ring')[1]).toHaveTextContent('100%');

    fireEvent.click(screen.getByRole('button', { name: 'Board' }));
    expect(within(screen.getByTestId('status-column-running')).getByText('Task a')).toBeInTheDocument();
    expect(within(screen.getByTestId('status-column-awaiting_review')).getByText('none')).toBeInTheDocument();
    expect(within(screen.getByTestId('status-column-done')).getByText('Task c')).toBeInTheDocument();
    // The first render of the view imports its modules, slow on a busy machine.
  }, 20000);

  it('says on the card of a task awaiting review that its run changed no file', async () => {
    const report = (changedFiles: number) => JSON.stringify({ overall: 'pass', changedFiles, agentWarnings: [] });
    sidecar.answer(tasksPath, {
      body: {
        data: [
          task('a', { goal_id: 'goal-1', status: 'awaiting_review', verify_json: report(0) }),
          task('b', { goal_id: 'goal-1', status: 'awaiting_review', verify_json: report(2) }),
        ],
      },
    });
    render(<TaskBoard />);
    await settle();
    expect(within(card('a')).getByTestId('run-changed-nothing')).toHaveTextContent('The agent changed no file.');
    expect(within(card('b')).queryByTestId('run-outcome-notes')).toBeNull();
  }, 20000);

  it('filters by agent; the active pill pressed again clears the filter', async () => {
    sidecar.answer(tasksPath, { body: { data: [task('a'), task('g', { assigned_adapter: 'gemini' })] } });
    render(<TaskBoard />);
    await settle();
    const gemini = screen.getByRole('button', { name: 'Gemini' });
    fireEvent.click(gemini);
    expect(screen.queryByText('Task a')).toBeNull();
    fireEvent.click(gemini);
    expect(screen.getByRole('button', { name: 'All' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Task a')).toBeInTheDocument();
  });

  it('shows the empty state without tasks, and four empty columns on the Board', async () => {
    sidecar.answer(tasksPath, { raw: 'not json', status: 500 });
    render(<TaskBoard />);
    await settle();
    expect(screen.getByText('No tasks yet')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Board' }));
    expect(screen.getAllByText('none')).toHaveLength(4);
  });

  it.each([
    ['awaiting_review', ['Approve', 'Reject', 'Reassign']],
    ['running', ['Stop']],
    ['failed', ['Reassign', 'Archive']],
    ['rejected', ['Reassign', 'Archive']],
    ['done', ['Archive']],
    ['cancelled', ['Archive']],
    ['pending', []],
    ['archived', []],
    ['verify_failed', []],
  ])('a card of a %s task offers %j', (status, labels) => {
    expect(cardActions(status).map((button) => button.label)).toEqual(labels);
  });

  it('reloads after every answer and shows a refusal under the buttons until the next action', async () => {
    sidecar.answer(tasksPath, { body: { data: [task('x/y', { status: 'awaiting_review' })] } });
    sidecar.answer('POST /api/tasks/x%2Fy/approve', { status: 409, body: { error: 'Resolve all checklist items before approving' } });
    sidecar.answer('POST /api/tasks/x%2Fy/reassign', { status: 201, body: {} });
    render(<TaskBoard />);
    await settle();
    openCard('x/y');
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await settle();
    expect(screen.getByTestId('task-action-error')).toHaveTextContent('Resolve all checklist items before approving');
    expect(sidecar.sent().filter((sent) => sent === tasksPath)).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'Reassign' }));
    fireEvent.click(within(screen.getByTestId('reassign-menu')).getByRole('button', { name: 'Codex' }));
    expect(screen.queryByTestId('task-action-error')).toBeNull();
    await settle();
    expect(sidecar.requests.at(-2)).toMatchObject({ method: 'POST', path: '/api/tasks/x%2Fy/reassign', body: { adapter: 'codex' } });
    expect(screen.queryByTestId('task-action-error')).toBeNull();
    expect(screen.queryByTestId('reassign-menu')).toBeNull();
  });

  it('rejects with the comment as typed, and keeps the dialog open when refused', async () => {
    sidecar.answer(tasksPath, { body: { data: [task('r', { status: 'awaiting_review' })] } });
    let status = 409;
    sidecar.answer('POST /api/tasks/r/reject', () => ({ status, body: { error: 'A task that is approved cannot be rejected.' } }));
    render(<TaskBoard />);
    await settle();
    openCard('r');
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    const dialog = screen.getByRole('dialog', { name: 'Reject Task' });
    const comment = within(dialog).getByPlaceholderText('Describe what needs to change...');
    const reject = within(dialog).getByRole('button', { name: 'Reject' });
    fireEvent.change(comment, { target: { value: '   ' } });
    expect(reject).toBeDisabled();

    fireEvent.change(comment, { target: { value: '  Needs tests ' } });
    fireEvent.click(reject);
    await settle();
    expect(sidecar.requests.find((sent) => sent.method === 'POST')?.body).toEqual({ comment: '  Needs tests ' });
    expect(within(dialog).getByRole('alert')).toHaveTextContent('A task that is approved cannot be rejected.');
    expect(comment).toHaveValue('  Needs tests ');

    status = 200;
    fireEvent.click(reject);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    expect(screen.getByPlaceholderText('Describe what needs to change...')).toHaveValue('');
    fireEvent.click(screen.getByTestId('reject-task-veil'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('says so when a rejection is accepted but its agent could not start again', async () => {
    sidecar.answer(tasksPath, { body: { data: [task('r', { status: 'awaiting_review' })] } });
    sidecar.answer('POST /api/tasks/r/reject', { body: { ...task('r', { status: 'rejected' }), rerunError: 'claude is not installed.' } });
    render(<TaskBoard />);
    await settle();
    openCard('r');
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    const dialog = screen.getByRole('dialog', { name: 'Reject Task' });
    fireEvent.change(within(dialog).getByPlaceholderText('Describe what needs to change...'), { target: { value: 'Needs tests' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Reject' }));
    await settle();
    expect(within(dialog).getByRole('alert')).toHaveTextContent('The task is rejected, but its agent could not start again: claude is not installed.');
    expect(within(dialog).getByRole('button', { name: 'Reject' })).toBeDisabled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('updates runs it holds from live events, and keeps reloads to one running and one waiting', async () => {
    const run = { id: 'run-1', taskId: 'a', adapter: 'claude', status: 'running', tokensIn: 0, tokensOut: 0 } as AgentRun;
    useRunStore.setState({ runs: [run] });
    const answers: Array<() => void> = [];
    let version = 0;
    sidecar.answer(tasksPath, () => ({ body: { data: [task('a', { status: 'running', title: `Task a` })] } }));
    const mocked = vi.mocked(apiFetch);
    const scripted = mocked.getMockImplementation()!;
    mocked.mockImplementation((path, options) => {
      if (path !== '/api/tasks?limit=100') return scripted(path, options);
      version += 1;
      return new Promise((resolve) => answers.push(() => resolve(scripted(path, options))));
    });
    render(<TaskBoard />);
    answers.shift()!();
    await settle();

    await emit({ type: 'agent:stdout', runId: 'run-1', data: 'compiling' });
    await emit({ type: 'agent:stdout', runId: 'run-other', data: 'not ours' });
    await emit({ type: 'agent:token_update', runId: 'run-1', tokensIn: 1500, tokensOut: 500 });
    expect(useRunStore.getState().runs).toEqual([{ ...run, lastOutput: 'compiling', tokensIn: 1500, tokensOut: 500 }]);
    expect(card('a')).toHaveTextContent('compiling');
    expect(card('a')).toHaveTextContent('2k tok');

    for (const type of ['task:status_changed', 'agent:complete', 'agent:error', 'task:status_changed']) await emit({ type });
    expect(version).toBe(2);
    answers.shift()!();
    await settle();
    expect(version).toBe(3);
    answers.shift()!();
    await settle();
    expect(version).toBe(3);
  });
});
