import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { useMissionStore } from '../../shell/missionStore';
import { useReviewStore } from '../../shell/reviewStore';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import Floor from './Floor';
import { poolPath, swarmsPath } from './floorRequests';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();

function agentRun(id: string, fields: Partial<AgentRun> = {}): AgentRun {
  return {
    id,
    adapter: 'claude',
    pipelineRole: 'implement',
    status: 'running',
    taskId: `task-${id}`,
    taskTitle: `Task ${id}`,
    tokensIn: 0,
    tokensOut: 0,
    startedAt: new Date().toISOString(),
    ...fields,
  };
}

const swarm = {
  id: 'swarm-1',
  status: 'running',
  agentCount: 2,
  partitionStrategy: 'module',
  partitions: [
    { id: 'p1', adapter: 'claude', status: 'running', description: 'api/', mergeOrder: 0, tokensUsed: 1500 },
    { id: 'p2', adapter: 'gemini', status: 'verified', mergeOrder: 1, tokensUsed: 0 },
  ],
  conflicts: [],
};

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer(`GET ${poolPath}`, { body: { active: 1, maxConcurrent: 4, queued: 2 } });
  sidecar.answer(`GET ${swarmsPath}`, { body: { data: [] } });
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
  useRunStore.setState({ runs: [] });
  useReviewStore.setState({ queue: [], workspaceOpen: false });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  listeners.clear();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const count = (route: string) => sidecar.sent().filter((sent) => sent === route).length;
const lane = (name: string) => within(screen.getByTestId(`swimlane-${name}`));

describe('the floor', () => {
  it('loads the runs into their lanes, counts them, and shows the pool', async () => {
    sidecar.answer('GET /api/agents', {
      body: {
        data: [
          agentRun('s', { pipelineRole: 'spec' }),
          agentRun('i', { status: 'awaiting_review' }),
          { ...agentRun('x', { pipelineRole: 'spec', status: 'completed' }), taskId: null },
        ],
      },
    });
    render(<Floor />);
    await settle();
    expect(screen.getByTestId('floor-view')).toBeInTheDocument();
    expect(lane('spec').getByText('Task s')).toBeInTheDocument();
    expect(lane('spec').getByTestId('swimlane-count')).toHaveTextContent('2');
    expect(lane('implement').getByText('Task i')).toBeInTheDocument();
    expect(lane('review').getByText('Task i')).toBeInTheDocument();
    expect(lane('frontend').getByText('Idle')).toBeInTheDocument();
    expect(screen.getByTestId('floor-agent-count')).toHaveTextContent('1 agent running');
    expect(screen.getByTestId('floor-pool-status')).toHaveTextContent('1/4 slots used · 2 queued');
    expect(useRunStore.getState().runs[2]?.taskId).toBe('');
    // The first render of the view imports its modules, slow on a busy machine.
  }, 20000);

  it('polls the pool and swarms at once and every 5 s, and the swarms at once on a swarm event', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    sidecar.answer('GET /api/agents', { body: { data: [] } });
    const view = render(<Floor />);
    await settle();
    expect([count(`GET ${poolPath}`), count(`GET ${swarmsPath}`), count('GET /api/agents')]).toEqual([1, 1, 1]);
    act(() => vi.advanceTimersByTime(5000));
    expect([count(`GET ${poolPath}`), count(`GET ${swarmsPath}`)]).toEqual([2, 2]);

    emit({ type: 'swarm:update' });
    emit({ type: 'goal:swarm_started' });
    expect(count(`GET ${swarmsPath}`)).toBe(3);

    view.unmount();
    act(() => vi.advanceTimersByTime(10_000));
    expect([count(`GET ${poolPath}`), count(`GET ${swarmsPath}`), count('GET /api/agents')]).toEqual([2, 3, 1]);
    expect(listeners.size).toBe(0);
  });

  it('shows the empty state without runs or swarms, and the swarm card with them', async () => {
    sidecar.answer('GET /api/agents', { status: 500, raw: 'broken' });
    useRunStore.setState({ runs: [agentRun('v', { pipelineRole: 'verify' })] });
    render(<Floor />);
    await settle();
    expect(screen.queryByTestId('floor-view')).toBeNull();
    expect(screen.getByText('No active agents')).toBeInTheDocument();
    expect(screen.getByTestId('floor-agent-count')).toHaveTextContent('1 agent running');
    expect(useRunStore.getState().runs).toHaveLength(1);

    sidecar.answer(`GET ${swarmsPath}`, { body: { data: [swarm] } });
    emit({ type: 'swarm:status_changed' });
    await settle();
    expect(screen.getByTestId('floor-agent-count')).toHaveTextContent('1 agent running (1 swarm)');
    const card = screen.getByTestId('swarm-card-swarm-1');
    expect(within(card).getByTestId('swarm-summary')).toHaveTextContent('1/2 agents active');
    expect(lane('spec').getByText('Idle')).toBeInTheDocument();
    expect(lane('implement').getByTestId('swimlane-count')).toHaveTextContent('1');
    fireEvent.click(card);
    const detail = within(screen.getByTestId('swarm-detail'));
    expect(detail.getByText('api/')).toBeInTheDocument();
    expect(detail.getByText('1.5k')).toBeInTheDocument();
    expect(detail.getByText('Partition 2')).toBeInTheDocument();
    expect(detail.getByText('--')).toBeInTheDocument();
    expect(detail.getByText('No conflicts')).toBeInTheDocument();
    expect(detail.getByText('1.5k tokens')).toBeInTheDocument();
  });

  it('follows a run live, and its buttons neither open nor close the card', async () => {
    sidecar.answer('GET /api/agents', { body: { data: [agentRun('r')] } });
    sidecar.answer('GET /api/agent-runs/r/templates', { body: { data: [{ id: 'implement', label: 'Implement agent', category: 'role', selectionSource: 'pipeline role' }] } });
    sidecar.answer('POST /api/tasks/task-r/stop', { status: 409, body: { error: 'The task is not running.' } });
    render(<Floor />);
    await settle();
    expect(screen.getByTestId('agent-templates')).toHaveTextContent('implement');
    expect(screen.getByTestId('agent-reasoning')).toHaveTextContent('Analyzing codebase constraints...');
    expect(sidecar.sent()).not.toContain('GET /api/tasks/task-r');

    emit({ type: 'agent:stdout', runId: 'r', data: 'first' });
    emit({ type: 'agent:stdout', runId: 'r', data: 'second\nline' });
    emit({ type: 'agent:deviation', runId: 'r', data: 'Touched a file outside the task' });
    emit({ type: 'agent:token_update', runId: 'r', tokensIn: 1200, tokensOut: 300 });
    fireEvent.click(screen.getByText('Task r'));
    expect(screen.getByTestId('agent-last-output')).toHaveTextContent('second line');
    expect(screen.getByTestId('agent-deviations')).toHaveTextContent('⚠ Deviation: Touched a file outside the task');
    expect(screen.getByText('2k tokens consumed')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Hide Reasoning' }));
    expect(screen.queryByTestId('agent-reasoning')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop Agent' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('The task is not running.');
    expect(screen.getByTestId('agent-card-detail')).toBeInTheDocument();

    sidecar.answer('GET /api/tasks/task-r', { body: { id: 'task-r', verify_json: '{not json' } });
    // The end makes the Floor read the runs again; what the events told it stays.
    sidecar.answer('GET /api/agents', { body: { data: [agentRun('r', { status: 'completed', finishedAt: '2026-01-01T00:00:02Z' })] } });
    emit({ type: 'agent:complete', runId: 'r' });
    await settle();
    expect(count('GET /api/agents')).toBe(2);
    expect(count('GET /api/tasks/task-r')).toBe(1);
    expect(screen.getByTestId('agent-card-status')).toHaveTextContent('completed');
    expect(screen.getByTestId('agent-last-output')).toHaveTextContent('second line');
    expect(screen.queryByTestId('agent-gates')).toBeNull();
  });

  it('opens the review workspace on a run waiting for review, queuing its task once', async () => {
    sidecar.answer('GET /api/agents', { body: { data: [agentRun('w', { status: 'awaiting_review', pipelineRole: 'frontend' })] } });
    sidecar.answer('GET /api/tasks/task-w', {
      body: { id: 'task-w', title: 'Task w', status: 'awaiting_review', pipeline_role: 'frontend', assigned_adapter: 'claude', hitl_tier: 'block', created_at: 'x', updated_at: 'y' },
    });
    render(<Floor />);
    await settle();
    expect(screen.getAllByTestId('agent-gates')).toHaveLength(2);
    fireEvent.click(within(screen.getByTestId('swimlane-review')).getByText('Task w'));
    fireEvent.click(screen.getByRole('button', { name: 'Review & Commit' }));
    await settle();
    expect(useReviewStore.getState().workspaceOpen).toBe(true);
    expect(useReviewStore.getState().queue.map((item) => [item.targetId, item.tier])).toEqual([['task-w', 'block']]);
  });

  it('opens the mission bar from its header', async () => {
    sidecar.answer('GET /api/agents', { body: { data: [] } });
    useMissionStore.setState({ barOpen: false });
    render(<Floor />);
    await settle();
    fireEvent.click(screen.getByTestId('floor-kestrune-btn'));
    expect(useMissionStore.getState().barOpen).toBe(true);
    expect(screen.getByTestId('floor-kestrune-btn')).toHaveTextContent(/New Mission(Ctrl|Cmd)\+M/);
  });
});

describe('the agent card', () => {
  it('drops a templates answer that comes after its run changed, and asks for the new run', async () => {
    const { AgentCard } = await import('./AgentCard');
    const pending = new Map<string, (response: Response) => void>();
    vi.mocked(apiFetch).mockImplementation(
      (path: string) => new Promise<Response>((resolve) => pending.set(path, resolve)),
    );
    const answer = (path: string, id: string) =>
      act(async () => {
        pending.get(path)?.(new Response(JSON.stringify({ data: [{ id, label: id, category: 'task', selectionSource: 'task' }] })));
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    const view = render(<AgentCard run={agentRun('a')} now={Date.now()} />);
    view.rerender(<AgentCard run={agentRun('b')} now={Date.now()} />);
    await answer('/api/agent-runs/a/templates', 'late');
    expect(screen.queryByTestId('agent-templates')).toBeNull();
    await answer('/api/agent-runs/b/templates', 'task-brief');
    expect(screen.getByTestId('agent-templates')).toHaveTextContent('task-brief');
    view.unmount();
  });
});
