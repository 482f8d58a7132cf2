import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { theme } from '../../shell/theme';
import Agentflow from './Agentflow';
import { filterGoals, type FlowGoal, nodeLook } from './flowModel';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const goals = [
  { id: 'g1', title: 'Login flow', status: 'decomposing' },
  { id: 'g2', title: 'Old work', status: 'done' },
];

function answerGoal(id: string, specs: unknown[], tasks: unknown[]) {
  sidecar.answer(`GET /api/specs?goalId=${id}&limit=50`, { body: { data: specs } });
  sidecar.answer(`GET /api/tasks?goalId=${id}&limit=50`, { body: { data: tasks } });
}

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/goals?limit=50', { body: { data: goals } });
  answerGoal(
    'g1',
    [
      { id: 's1', title: 'Security of login', agent_role: 'security_spec', status: 'draft' },
      { id: 's2', title: 'Login design', agent_role: 'spec', status: 'approved' },
    ],
    [
      { id: 't1', title: 'Write the tests', pipeline_role: 'test_spec', status: 'running', assigned_adapter: 'gemini' },
      { id: 't2', title: 'Unassigned', pipeline_role: 'implement', status: 'pending', assigned_adapter: '' },
    ],
  );
  answerGoal('g2', [], [{ id: 't3', title: 'Shipped', pipeline_role: 'implement', status: 'done' }]);
});
afterEach(() => vi.restoreAllMocks());

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const node = (text: string) =>
  screen
    .getAllByText(text)
    .map((element) => element.closest('[data-testid="flow-node"]'))
    .find((found) => found !== null) as HTMLElement;

describe('the node look and the filters', () => {
  it.each([
    ['pending', theme.textDim, '--'],
    ['running', theme.running, '...'],
    ['decomposing', theme.running, '...'],
    ['awaiting_review', theme.warn, '?'],
    ['done', theme.success, 'ok'],
    ['verify_failed', theme.error, 'err'],
    ['cancelled', theme.textDim, '--'],
  ])('%s', (status, color, glyph) => {
    expect(nodeLook(status)).toEqual({ color, glyph });
  });

  it('lists cancelled and paused goals under Active, finished ones under History', () => {
    const goal = (id: string, status: string): FlowGoal => ({ id, title: id, status, specs: [], tasks: [] });
    const all = ['cancelled', 'paused', 'done', 'pr_closed', 'rejected', 'pending'].map((status) => goal(status, status));
    expect(filterGoals(all, 'active').map((each) => each.id)).toEqual(['cancelled', 'paused', 'pending']);
    expect(filterGoals(all, 'history').map((each) => each.id)).toEqual(['done', 'pr_closed', 'rejected']);
  });
});

describe('the agent flow', () => {
  it('draws each goal as a graph, goal after goal, and shows a chosen node', async () => {
    render(<Agentflow />);
    expect(screen.getByText('No active goals')).toBeInTheDocument();
    await settle();
    expect(sidecar.sent()).toEqual([
      'GET /api/goals?limit=50',
      'GET /api/specs?goalId=g1&limit=50',
      'GET /api/tasks?goalId=g1&limit=50',
      'GET /api/specs?goalId=g2&limit=50',
      'GET /api/tasks?goalId=g2&limit=50',
    ]);
    const flow = within(screen.getByTestId('goal-flow-g1'));
    expect(flow.getAllByTestId('flow-connector')).toHaveLength(2);
    expect(flow.getByText('security spec')).toBeInTheDocument();
    expect(flow.getByText('test_spec')).toBeInTheDocument();
    expect(node('Login flow')).toHaveTextContent('... decomposing');
    expect(node('Login flow').style.animation).toBe('');
    expect(node('Write the tests').style.animation).toContain('breathe');
    expect(node('Security of login').style.border).toContain('dashed');

    fireEvent.click(node('Security of login'));
    expect(node('Security of login')).toHaveStyle({ border: `1.5px dashed ${theme.accent}` });
    expect(screen.getByTestId('flow-node-detail')).toHaveTextContent('Role: security_spec');
    fireEvent.click(node('Unassigned'));
    expect(screen.getByTestId('flow-node-detail')).not.toHaveTextContent('Adapter:');
    fireEvent.click(node('Write the tests'));
    expect(screen.getByTestId('flow-node-detail')).toHaveTextContent('Adapter: gemini');

    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    expect(screen.queryByTestId('goal-flow-g1')).toBeNull();
    const old = within(screen.getByTestId('goal-flow-g2'));
    expect(old.getAllByTestId('flow-connector')).toHaveLength(1);
    expect(old.getByText('Shipped')).toBeInTheDocument();
    // The first render of the view imports its modules, slow on a busy machine.
  }, 20000);

  it('keeps the last list when a load fails part way', async () => {
    render(<Agentflow />);
    await settle();
    sidecar.answer('GET /api/tasks?goalId=g2&limit=50', { body: { error: 'gone' } });
    sidecar.answer('POST /api/goals', { status: 201, body: { id: 'g3' } });
    fireEvent.change(screen.getByPlaceholderText('New goal title...'), { target: { value: 'More' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await settle();
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/goals?limit=50')).toHaveLength(2);
    expect(screen.getByTestId('goal-flow-g1')).toBeInTheDocument();
  });

  it('creates a goal from the title as typed; a refusal keeps the inputs and says why', async () => {
    render(<Agentflow />);
    await settle();
    const title = screen.getByPlaceholderText('New goal title...');
    const description = screen.getByPlaceholderText('Description...');
    fireEvent.change(title, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await settle();
    expect(sidecar.requests.filter((request) => request.method === 'POST')).toHaveLength(0);

    sidecar.answer('POST /api/goals', { status: 400, body: { error: 'title is too long.' } });
    fireEvent.change(title, { target: { value: '  x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await settle();
    expect(sidecar.requests.at(-1)?.body).toEqual({ title: '  x', description: '  x', pipelineProfileId: 'profile-default' });
    expect(screen.getByRole('alert')).toHaveTextContent('title is too long.');
    expect(title).toHaveValue('  x');
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/goals?limit=50')).toHaveLength(1);

    sidecar.answer('POST /api/goals', { status: 201, body: { id: 'g3' } });
    fireEvent.change(description, { target: { value: 'Why' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await settle();
    expect(sidecar.requests.filter((request) => request.method === 'POST').at(-1)?.body).toMatchObject({ description: 'Why' });
    expect(title).toHaveValue('');
    expect(description).toHaveValue('');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/goals?limit=50')).toHaveLength(2);
  });
});
