import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import type { Plan } from './planFormat';
import Plans from './Plans';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const activePlan = (changes: Partial<Plan> = {}): Plan => ({
  id: 'plan-1',
  title: 'Build the parser',
  status: 'active',
  created_at: new Date().toISOString(),
  steps: [
    { id: 'step-1', step_order: 1, title: 'Tokens', description: 'Split the input', status: 'pending', promoted_to_goal_id: null },
    { id: 'step-2', step_order: 2, title: 'Tree', description: null, status: 'completed', promoted_to_goal_id: null },
  ],
  ...changes,
});

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/plans?status=active', { body: { data: [activePlan()], total: 1 } });
  sidecar.answer('GET /api/plans', { body: { data: [], total: 0 } });
  sidecar.answer('GET /api/projects?limit=50', { body: { data: [{ id: 'proj-1', name: 'Alpha' }] } });
});

afterEach(() => vi.restoreAllMocks());

async function openPlan() {
  render(<Plans />);
  fireEvent.click(await screen.findByTestId('plan-card'));
  await waitFor(() => expect(sidecar.sent()).toContain('GET /api/projects?limit=50'));
}

const stepRow = (title: string) =>
  screen.getAllByTestId('plan-step').find((row) => within(row).queryByText(title) !== null)!;

describe('the plan list', () => {
  it('opens on the active plans and sends no query for All', async () => {
    render(<Plans />);
    const card = await screen.findByTestId('plan-card');
    expect(sidecar.sent()[0]).toBe('GET /api/plans?status=active');
    expect(screen.getByTestId('plans-subtitle')).toHaveTextContent('Mission-derived step-by-step plans. 1 total.');
    expect(within(card).getByTestId('plan-step-count')).toHaveTextContent('1/2 steps');
    expect(within(card).getByTestId('plan-percent')).toHaveTextContent('50%');
    fireEvent.click(screen.getByTestId('plans-filter-all'));
    expect(await screen.findByText('No plans yet')).toBeInTheDocument();
    expect(sidecar.sent()).toContain('GET /api/plans');
  });

  it('keeps the last list when a load fails', async () => {
    render(<Plans />);
    await screen.findByTestId('plan-card');
    sidecar.answer('GET /api/plans?status=executing', new Error('offline'));
    fireEvent.click(screen.getByTestId('plans-filter-executing'));
    await waitFor(() => expect(screen.queryByText('Loading plans...')).not.toBeInTheDocument());
    expect(screen.getByTestId('plan-card')).toBeInTheDocument();
  });
});

describe('one plan', () => {
  it('leaves a step on a refusal and moves it by the answer', async () => {
    sidecar.answer('PATCH /api/plans/plan-1/steps/step-1', { status: 409, body: { error: 'no' } });
    await openPlan();
    expect(screen.getByTestId('plan-detail-count')).toHaveTextContent('1/2 steps completed');
    expect(within(stepRow('Tree')).queryAllByRole('button')).toHaveLength(0);
    fireEvent.click(within(stepRow('Tokens')).getByText('Skip'));
    await waitFor(() => expect(sidecar.requests.at(-1)?.body).toEqual({ status: 'skipped' }));
    expect(within(stepRow('Tokens')).getByTestId('plan-step-status')).toHaveTextContent('Pending');

    sidecar.answer('PATCH /api/plans/plan-1/steps/step-1', ({ body }) => ({
      body: { id: 'step-1', step_order: 1, title: 'Tokens', status: (body as { status: string }).status },
    }));
    fireEvent.click(within(stepRow('Tokens')).getByText('Start'));
    await waitFor(() => expect(within(stepRow('Tokens')).getByTestId('plan-step-status')).toHaveTextContent('In Progress'));
    fireEvent.click(within(stepRow('Tokens')).getByText('Done'));
    await waitFor(() => expect(screen.getByTestId('plan-detail-count')).toHaveTextContent('2/2 steps completed'));
    expect(within(stepRow('Tokens')).getByTestId('plan-step-title').style.textDecoration).toBe('line-through');
    expect(sidecar.sent()).not.toContain('GET /api/plans/plan-1');
  });

  it('promotes at once with the one project and shows the goal mark after the re-read', async () => {
    const promoted = activePlan();
    promoted.steps![0] = { ...promoted.steps![0]!, promoted_to_goal_id: 'goal-9' };
    sidecar.answer('POST /api/plans/plan-1/steps/step-1/promote', { body: promoted });
    sidecar.answer('GET /api/plans/plan-1', { body: promoted });
    await openPlan();
    fireEvent.click(within(stepRow('Tokens')).getByText('Promote'));
    expect(await within(stepRow('Tokens')).findByTestId('plan-step-goal')).toHaveTextContent('Goal');
    const promote = sidecar.requests.find((request) => request.path.endsWith('/promote'));
    expect(promote?.body).toEqual({ projectId: 'proj-1' });
    expect(within(stepRow('Tokens')).queryByText('Promote')).not.toBeInTheDocument();
    expect(within(stepRow('Tokens')).getByText('Start')).toBeInTheDocument();
  });

  it('a step promoted before the project list has arrived waits for it and promotes with the one project', async () => {
    const answerOf = vi.mocked(apiFetch).getMockImplementation()!;
    let giveProjects = () => {};
    const projectsHeld = new Promise<void>((resolve) => {
      giveProjects = resolve;
    });
    vi.mocked(apiFetch).mockImplementation(async (path, init) => {
      const answer = answerOf(path, init);
      if (path === '/api/projects?limit=50') await projectsHeld;
      return answer;
    });
    sidecar.answer('POST /api/plans/plan-1/steps/step-1/promote', { body: activePlan() });
    await openPlan();
    fireEvent.click(within(stepRow('Tokens')).getByText('Promote'));
    giveProjects();
    await waitFor(() => expect(sidecar.sent()).toContain('POST /api/plans/plan-1/steps/step-1/promote'));
    expect(sidecar.requests.find((request) => request.path.endsWith('/promote'))?.body).toEqual({ projectId: 'proj-1' });
    expect(screen.queryByPlaceholderText('Project ID')).not.toBeInTheDocument();
  });

  it('asks for a project id without projects, and promotes nothing until one is given', async () => {
    sidecar.answer('GET /api/projects?limit=50', { body: { data: [] } });
    await openPlan();
    fireEvent.click(within(stepRow('Tokens')).getByText('Promote'));
    expect(await screen.findByPlaceholderText('Project ID')).toBeInTheDocument();
    expect(screen.getByText('Approve')).toBeDisabled();
    expect(sidecar.sent().some((sent) => sent.endsWith('/promote'))).toBe(false);
  });

  it('shows the project select alone for a plan that is not active, with several projects', async () => {
    sidecar.answer('GET /api/plans?status=active', { body: { data: [activePlan({ status: 'executing' })], total: 1 } });
    sidecar.answer('GET /api/projects?limit=50', { body: { data: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }] } });
    await openPlan();
    expect(screen.queryByTestId('plan-approval')).not.toBeInTheDocument();
    fireEvent.click(within(stepRow('Tokens')).getByText('Promote'));
    fireEvent.change(await screen.findByTestId('plan-project-select'), { target: { value: 'b' } });
    sidecar.answer('POST /api/plans/plan-1/steps/step-1/promote', { body: {} });
    sidecar.answer('GET /api/plans/plan-1', { body: activePlan({ status: 'executing' }) });
    fireEvent.click(within(stepRow('Tokens')).getByText('Promote'));
    await waitFor(() => expect(sidecar.sent()).toContain('GET /api/plans/plan-1'));
    expect(sidecar.requests.find((request) => request.path.endsWith('/promote'))?.body).toEqual({ projectId: 'b' });
  });

  it('approves against the chosen project and drops the box once the plan executes', async () => {
    sidecar.answer('POST /api/plans/plan-1/approve', { body: activePlan({ status: 'executing' }) });
    sidecar.answer('GET /api/plans/plan-1', { body: activePlan({ status: 'executing' }) });
    await openPlan();
    fireEvent.click(screen.getByText('Approve Plan'));
    expect(screen.getByText('Select a project to execute this plan against:')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Approve'));
    await waitFor(() => expect(screen.queryByTestId('plan-approval')).not.toBeInTheDocument());
    expect(screen.getAllByTestId('plan-status')[0]).toHaveTextContent('EXECUTING');
    expect(screen.queryByTestId('plan-project-select')).not.toBeInTheDocument();
    expect(sidecar.requests.find((request) => request.path.endsWith('/approve'))?.body).toEqual({ projectId: 'proj-1' });
  });

  it('keeps the chooser after a refused approval and the plan as shown', async () => {
    sidecar.answer('POST /api/plans/plan-1/approve', { status: 409, body: { error: 'no' } });
    sidecar.answer('GET /api/plans/plan-1', { body: activePlan() });
    await openPlan();
    fireEvent.click(screen.getByText('Approve Plan'));
    fireEvent.click(screen.getByText('Approve'));
    await waitFor(() => expect(sidecar.sent()).toContain('GET /api/plans/plan-1'));
    expect(await screen.findByText('Approve')).toBeEnabled();
    expect(screen.getByTestId('plan-approval')).toBeInTheDocument();
  });

  it('shows a description on its toggle and goes back to a fresh list', async () => {
    await openPlan();
    expect(within(stepRow('Tree')).queryByText('▼')).not.toBeInTheDocument();
    fireEvent.click(within(stepRow('Tokens')).getByText('▼'));
    expect(within(stepRow('Tokens')).getByTestId('plan-step-description')).toHaveTextContent('Split the input');
    expect(within(stepRow('Tokens')).getByText('▲')).toBeInTheDocument();
    fireEvent.click(screen.getByText('← Back to Plans'));
    expect(await screen.findByTestId('plan-card')).toBeInTheDocument();
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/plans?status=active')).toHaveLength(2);
  });
});
