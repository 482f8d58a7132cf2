import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { testSidecar } from '../testSidecar';
import { AuditLog } from './AuditLog';
import { TeamMemoryPanel } from './TeamMemoryPanel';
import { signedOutText, TeamOrganization } from './TeamOrganization';
import { useTeamMemoryStore } from './teamMemoryStore';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: ReturnType<typeof testSidecar>;

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  useTeamMemoryStore.setState({ memories: [], heldFor: null, memoriesError: null, memoriesLoading: false });
});

afterEach(() => vi.clearAllMocks());

const entry = (action: string) => ({
  id: action,
  created_at: '2026-01-01T10:00:00.000Z',
  actor_type: 'user',
  user_id: 'u-1',
  action,
  resource_type: 'member',
});

describe('team organization', () => {
  it.each([
    ['signed out', { orgs: [], signedIn: false }, signedOutText],
    ['signed in without an organisation', { orgs: [], signedIn: true }, 'No organization found'],
  ])('reads the answer %s', async (_case, body, shown) => {
    sidecar.answer('GET /api/pro/org', { body });
    render(<TeamOrganization />);
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.queryByText('Failed to load organization')).toBeNull();
  });
});

describe('audit log', () => {
  it('applies only the answer to the latest filter, however the answers arrive', async () => {
    const pending: Array<() => void> = [];
    vi.mocked(apiFetch).mockImplementation(
      (path: string) =>
        new Promise<Response>((resolve) => {
          const action = new URLSearchParams(path.split('?')[1]).get('action') ?? 'none';
          pending.push(() => resolve(new Response(JSON.stringify({ entries: [entry(`for-${action}`)], total: 1 }))));
        }),
    );
    render(<AuditLog />);
    const field = screen.getByPlaceholderText('Filter by action...');
    fireEvent.change(field, { target: { value: 'm' } });
    fireEvent.change(field, { target: { value: 'me' } });
    await waitFor(() => expect(pending).toHaveLength(3));
    // The newest answer comes first, the older ones after it.
    for (const index of [2, 1, 0]) await act(async () => pending[index]!());
    expect(screen.getByText('for-me')).toBeInTheDocument();
    expect(screen.queryByText('for-m')).not.toBeInTheDocument();
  });
});

const memory = (id: string, project = 'p-1') => ({
  id,
  content: `memory ${id}`,
  description: null,
  memory_type: 'convention',
  review_state: 'user',
  conflict_group: null,
  created_at: '2026-01-01T10:00:00.000Z',
  created_by_user_id: 'u-1',
  visible_to: 'project',
  org_project_id: project,
});

describe('shared memory panel', () => {
  it('clears the list when the project changes, and with no project loads nothing', async () => {
    let answerSecond: (response: Response) => void = () => {};
    vi.mocked(apiFetch).mockImplementationOnce(async () => new Response(JSON.stringify({ memories: [memory('a')] })));
    const { rerender } = render(<TeamMemoryPanel orgId="org-1" projectId="p-1" />);
    expect(await screen.findByText('memory a')).toBeInTheDocument();

    vi.mocked(apiFetch).mockImplementationOnce(() => new Promise<Response>((resolve) => (answerSecond = resolve)));
    rerender(<TeamMemoryPanel orgId="org-1" projectId="p-2" />);
    expect(screen.queryByText('memory a')).not.toBeInTheDocument();
    await act(async () => answerSecond(new Response(JSON.stringify({ memories: [memory('b', 'p-2')] }))));
    expect(await screen.findByText('memory b')).toBeInTheDocument();

    const asked = vi.mocked(apiFetch).mock.calls.length;
    rerender(<TeamMemoryPanel orgId="org-1" projectId="" />);
    expect(await screen.findByText('No shared memories for this project yet.')).toBeInTheDocument();
    expect(vi.mocked(apiFetch).mock.calls.length).toBe(asked);
  });
});
