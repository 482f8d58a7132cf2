import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import GoalDetail, { eventQuietMs, followedTab, refreshIntervalMs } from './GoalDetail';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();
beforeEach(() => {
  vi.useFakeTimers();
  sidecar = testSidecar(apiFetch);
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  listeners.clear();
});

const wait = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const fourLoads = [
  'GET /api/goals/g1',
  'GET /api/specs?goalId=g1',
  'GET /api/tasks?goalId=g1&limit=50',
  'GET /api/goals/g1/swarm',
];
const loadsOf = (route: string) => sidecar.sent().filter((sent) => sent === route).length;

async function mount(goal: Record<string, unknown> = {}, onBack = () => undefined) {
  sidecar.answer('GET /api/goals/g1', {
    body: { id: 'g1', title: 'Ship it', description: '', status: 'running', created_at: '2026-01-01T10:00:00Z', ...goal },
  });
  sidecar.answer('GET /api/specs?goalId=g1', { body: { data: [] } });
  sidecar.answer('GET /api/tasks?goalId=g1&limit=50', { body: { data: [] } });
  const view = render(<GoalDetail goalId="g1" onBack={onBack} />);
  await wait();
  return view;
}

describe('the refresh cycle', () => {
  it('loads the four records at once and every 5000 ms', async () => {
    await mount();
    expect(sidecar.sent()).toEqual(fourLoads);
    await wait(refreshIntervalMs);
    fourLoads.forEach((route) => expect(loadsOf(route)).toBe(2));
  });

  it('reloads once, 500 ms after the last event of a burst', async () => {
    await mount();
    for (let event = 0; event < 10; event++) {
      emit({ type: 'task:status_changed', taskId: 't1' });
      await wait(100);
    }
    fourLoads.forEach((route) => expect(loadsOf(route)).toBe(1));
    await wait(eventQuietMs - 100 - 1);
    expect(loadsOf('GET /api/goals/g1')).toBe(1);
    await wait(1);
    fourLoads.forEach((route) => expect(loadsOf(route)).toBe(2));
    emit({ type: 'agent:stdout', runId: 'r1' });
    await wait(eventQuietMs);
    expect(loadsOf('GET /api/goals/g1')).toBe(2);
  });

  it('stays on "Loading..." for a goal the sidecar does not know, and Escape still goes back', async () => {
    const onBack = vi.fn();
    render(<GoalDetail goalId="nope" onBack={onBack} />);
    await wait(refreshIntervalMs);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/goals/nope')).toHaveLength(2);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe('the tab that follows the pipeline', () => {
  it.each([
    [{ status: 'decomposing' }, 'specs'],
    [{ status: 'running', current_stage: 'test_spec' }, 'specs'],
    [{ status: 'running', current_stage: 'security_spec' }, 'specs'],
    [{ status: 'running', current_stage: 'implement' }, 'tasks'],
    [{ status: 'running', current_stage: 'frontend' }, 'tasks'],
    [{ status: 'pending_review', current_stage: 'spec_review' }, 'specs'],
    [{ status: 'pending_review', current_stage: 'review' }, 'review'],
    [{ status: 'running', current_stage: 'verify' }, 'review'],
    [{ status: 'done' }, null],
  ])('%o → %s', (goal, tab) => {
    expect(followedTab(goal)).toBe(tab);
  });

  it('moves when the stage changes and otherwise leaves the user’s choice', async () => {
    await mount({ current_stage: 'spec' });
    expect(screen.getByTestId('goal-tab-specs')).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByTestId('goal-tab-overview'));
    await wait(refreshIntervalMs);
    expect(screen.getByTestId('goal-tab-overview')).toHaveAttribute('aria-selected', 'true');
    sidecar.answer('GET /api/goals/g1', { body: { id: 'g1', title: 'Ship it', status: 'running', current_stage: 'implement' } });
    await wait(refreshIntervalMs);
    expect(screen.getByTestId('goal-tab-tasks')).toHaveAttribute('aria-selected', 'true');
  });
});

describe('Escape', () => {
  it('is the page’s first: a listener registered before the page never sees the press', async () => {
    const earlier = vi.fn();
    window.addEventListener('keydown', earlier, true);
    document.addEventListener('keydown', earlier);
    const onBack = vi.fn();
    try {
      await mount({}, onBack);
      fireEvent.keyDown(window, { key: 'Escape' });
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(onBack).toHaveBeenCalledTimes(2);
      expect(earlier).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', earlier, true);
      document.removeEventListener('keydown', earlier);
    }
  });

  it('closes the transcript, then the viewer, then goes back', async () => {
    const onBack = vi.fn();
    sidecar.answer('GET /api/agents?taskId=t1', { body: { data: [{ id: 'run-1', adapter: 'claude' }] } });
    sidecar.answer('GET /api/agents/run-1/transcript?limit=500', { body: [] });
    await mount({ current_stage: 'implement' }, onBack);
    sidecar.answer('GET /api/tasks?goalId=g1&limit=50', {
      body: { data: [{ id: 't1', title: 'Build', status: 'running', pipeline_role: 'implement' }] },
    });
    sidecar.answer('GET /api/specs?goalId=g1', {
      body: { data: [{ id: 's1', title: 'Plan', status: 'approved', agent_role: 'spec', content: 'text' }] },
    });
    await wait(refreshIntervalMs);
    fireEvent.click(screen.getByTestId('goal-task-card'));
    await wait();
    expect(screen.getByTestId('transcript-viewer')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('transcript-viewer')).toBeNull();
    fireEvent.click(screen.getByTestId('goal-tab-specs'));
    fireEvent.click(screen.getByText('Plan'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('goal-spec-viewer')).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe('actions report their refusals', () => {
  it('keeps the deploy dialog open with its choices and shows the sidecar’s error', async () => {
    sidecar.answer('POST /api/goals/g1/swarm', { status: 409, body: { error: 'A swarm is already running.' } });
    await mount();
    fireEvent.click(screen.getByTestId('deploy-swarm-btn'));
    fireEvent.change(screen.getByTestId('swarm-agent-slider'), { target: { value: '4' } });
    fireEvent.click(screen.getByTestId('swarm-strategy-module'));
    fireEvent.click(screen.getByTestId('swarm-deploy-confirm'));
    await wait();
    expect(sidecar.requests.at(-1)?.body).toEqual({ maxAgents: 4, partitionStrategy: 'module' });
    expect(screen.getByTestId('goal-toast')).toHaveTextContent('A swarm is already running.');
    expect(screen.getByTestId('swarm-deploy-modal')).toHaveTextContent('Agent count: 4');
    await wait(5000);
    expect(screen.queryByTestId('goal-toast')).toBeNull();
  });

  it.each([
    ['Discard', 'POST /api/sandboxes/sb1/discard', { status: 409, body: { error: 'Still running.' } }, 'Still running.'],
    ['View Changes', 'GET /api/sandboxes/sb1/changes', new Error('offline'), 'View changes failed'],
    ['Apply to Project', 'POST /api/sandboxes/sb1/apply', { status: 409, raw: 'not json' }, 'Apply failed'],
  ])('%s', async (button, route, reply, message) => {
    sidecar.answer(route, reply);
    await mount({ status: 'done', sandbox_id: 'sb1' });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await wait();
    expect(screen.getByTestId('goal-toast')).toHaveTextContent(message);
    expect(screen.getByTestId('isolated-workspace-panel')).toBeInTheDocument();
  });

  it('shows the changed files, then applies them and hides the list', async () => {
    sidecar.answer('GET /api/sandboxes/sb1/changes', {
      body: { files: [{ path: 'notes.md', changeType: 'added', linesAdded: 3, linesRemoved: 0 }] },
    });
    sidecar.answer('POST /api/sandboxes/sb1/apply', { body: { ok: true } });
    await mount({ status: 'done', sandbox_id: 'sb1' });
    fireEvent.click(screen.getByRole('button', { name: 'View Changes' }));
    await wait();
    expect(screen.getByTestId('sandbox-changes')).toHaveTextContent('1 file changed');
    expect(screen.getByTestId('sandbox-change')).toHaveTextContent('Anotes.md+3');
    fireEvent.click(screen.getByRole('button', { name: 'Apply to Project' }));
    await wait();
    expect(sidecar.requests.find((sent) => sent.method === 'POST')?.body).toEqual({ strategy: 'merge' });
    expect(screen.getByTestId('goal-toast')).toHaveTextContent('Workspace changes applied to project.');
    expect(screen.queryByTestId('sandbox-changes')).toBeNull();
  });

  it('once merged, names the branch and commit and offers no second apply', async () => {
    await mount({ status: 'done', sandbox_id: 'sb1', landed_branch: 'main', landed_commit: '0123456789abcdef', kept_branches: ['kestrune/x-task-1'] });
    expect(screen.getByTestId('goal-landed')).toHaveTextContent('Merged into main at 0123456789');
    expect(screen.getByTestId('goal-kept-branches')).toHaveTextContent('kestrune/x-task-1');
    expect(screen.queryByRole('button', { name: 'Apply to Project' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Discard' })).toBeNull();
    expect(screen.getByRole('button', { name: 'View Changes' })).toBeInTheDocument();
  });

  it('names the checkouts the goal still holds on disk with their size', async () => {
    await mount({ status: 'failed', checkouts: [{ path: '/data/worktrees/run-1', bytes: 3 * 1024 * 1024 }, { path: '/data/worktrees/run-2', bytes: 0 }, { bytes: 9 }] });
    const shown = screen.getAllByTestId('goal-checkout').map((row) => row.textContent);
    expect(shown).toEqual(['/data/worktrees/run-1 (3MB)', '/data/worktrees/run-2 (0B)']);
    expect(screen.getByTestId('goal-checkouts')).toHaveTextContent('Checkouts still on disk:');
  });
});

describe('starting and merging', () => {
  it('a pending goal offers Start; a refusal is shown and the button comes back', async () => {
    sidecar.answer('POST /api/goals/g1/start', { status: 409, body: { error: 'An agent is still working on this goal.' } });
    await mount({ status: 'pending' });
    fireEvent.click(screen.getByTestId('goal-start'));
    await wait();
    expect(screen.getByTestId('goal-toast')).toHaveTextContent('An agent is still working on this goal.');
    expect(screen.getByTestId('goal-start')).not.toBeDisabled();
    sidecar.answer('POST /api/goals/g1/start', { body: { id: 'g1', status: 'decomposing' } });
    fireEvent.click(screen.getByTestId('goal-start'));
    await wait();
    expect(sidecar.sent().filter((sent) => sent === 'POST /api/goals/g1/start')).toHaveLength(2);
  });

  it('a refused merge shows why, and Retry Merge starts the goal again', async () => {
    sidecar.answer('POST /api/goals/g1/start', { body: { id: 'g1', status: 'done' } });
    await mount({ status: 'failed', current_stage: 'merge', landing_error: 'main is checked out with uncommitted changes: README.md.' });
    expect(screen.getByTestId('goal-landing-error')).toHaveTextContent('Not merged: main is checked out with uncommitted changes: README.md.');
    expect(screen.queryByTestId('goal-start')).toBeNull();
    fireEvent.click(screen.getByTestId('goal-retry-merge'));
    await wait();
    expect(sidecar.sent()).toContain('POST /api/goals/g1/start');
  });

  it('a failed reject shows the error and opens the reject form again with its comment, without starting the goal', async () => {
    sidecar.answer('POST /api/specs/s1/reject', { status: 409, body: { error: 'Already approved.' } });
    await mount({ current_stage: 'spec' });
    sidecar.answer('GET /api/specs?goalId=g1', {
      body: { data: [{ id: 's1', goal_id: 'g1', title: 'Plan', status: 'pending_review', agent_role: 'spec', content: 'text' }] },
    });
    await wait(refreshIntervalMs);
    fireEvent.click(screen.getByText('Plan'));
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    fireEvent.change(screen.getByPlaceholderText('Describe what the spec should do differently...'), {
      target: { value: 'More detail' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Reject and regenerate' }));
    await wait();
    expect(screen.getByTestId('goal-toast')).toHaveTextContent('Already approved.');
    expect(screen.getByPlaceholderText('Describe what the spec should do differently...')).toHaveValue('More detail');
    expect(sidecar.sent()).not.toContain('POST /api/goals/g1/start');
  });
});
