import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { useUIStore } from '../../../shell/uiStore';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import Security, { summaryTimeoutMs } from './Security';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const finding = (hash: string, changes: Record<string, unknown> = {}) => ({
  verifyResultId: 'verify-1',
  hash,
  severity: 'critical',
  description: `A GitHub token ${hash}`,
  taskTitle: 'Add login',
  autoBlock: true,
  acknowledged: false,
  remediation: 'Revoke it.',
  match: 'ghp_****WXYZ',
  ...changes,
});

function answerProject(project: string, findings: unknown[], summary: unknown = { gate: 'fail', critical: 1, high: 0, medium: 1, low: 0, tasks: [] }) {
  sidecar.answer(`GET /api/security/summary?projectId=${project}`, { body: summary });
  sidecar.answer(`GET /api/security/findings?projectId=${project}`, { body: { findings } });
  sidecar.answer(`GET /api/security/history?projectId=${project}`, { body: { history: [] } });
}

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  useUIStore.setState({ activeProjectId: 'p1' });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('security view', () => {
  it('shows only the empty state without a project and asks for nothing', () => {
    useUIStore.setState({ activeProjectId: null });
    render(<Security />);
    expect(screen.getByText('No project selected')).toBeInTheDocument();
    expect(screen.getByText('Add a project in Settings or select one from the Dashboard to view security findings.')).toBeInTheDocument();
    expect(sidecar.requests).toEqual([]);
  });

  it('reads a summary that never answers as "Unknown", never as a pass, and still lists the findings', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    answerProject('p1', [finding('a')]);
    const fallback = vi.mocked(apiFetch).getMockImplementation()!;
    vi.mocked(apiFetch).mockImplementation((path, options) => {
      if (!path.startsWith('/api/security/summary')) return fallback(path, options);
      return new Promise((_resolve, reject) =>
        options?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    });
    render(<Security />);
    await screen.findByText('Security Gate: Loading');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(summaryTimeoutMs);
    });
    expect(screen.getByTestId('security-gate-label')).toHaveTextContent('Security Gate: Unknown');
    expect(screen.getByTestId('security-gate-text')).toHaveTextContent('Could not load security status.');
    expect(screen.queryByText('No security findings detected.')).not.toBeInTheDocument();
    expect(screen.getByTestId('security-tab-findings')).toHaveTextContent('Findings (1)');
    expect(screen.getAllByTestId('security-finding-row')).toHaveLength(1);
  });

  it('counts and filters secrets, opens one row at a time, and drops the tasks on other tabs', async () => {
    answerProject('p1', [finding('a'), finding('b', { severity: 'high', description: 'Weak hash', match: 'ghp_x' })], {
      gate: 'fail',
      critical: 1,
      high: 1,
      medium: 0,
      low: 0,
      tasks: [{ taskId: 't1', taskTitle: 'Add login', securityStatus: 'fail', findingCount: 1, autoBlock: true }],
    });
    render(<Security />);
    await screen.findByText('2 total findings, 2 require attention');
    expect(screen.getByTestId('security-tab-secrets')).toHaveTextContent('Secrets (1)');
    expect(screen.getByText('Tasks')).toBeInTheDocument();
    expect(screen.getByTestId('security-task-row')).toHaveTextContent('1 finding');
    const rows = screen.getAllByTestId('security-finding-row');
    fireEvent.click(rows[0]!);
    expect(within(rows[0]!).getByTestId('finding-match')).toHaveTextContent('ghp_****WXYZ');
    fireEvent.click(rows[1]!);
    expect(screen.getAllByTestId('finding-remediation')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('security-tab-secrets'));
    expect(screen.queryByText('Tasks')).not.toBeInTheDocument();
    expect(screen.getAllByTestId('security-finding-row')).toHaveLength(1);
    expect(screen.queryByTestId('finding-remediation')).not.toBeInTheDocument();
  });

  it('dismisses with the fixed reason, loads again, and revokes only with an acknowledgement id', async () => {
    answerProject('p1', [finding('a'), finding('b', { acknowledged: true, acknowledgmentReason: 'Seen' })]);
    sidecar.answer('POST /api/security/acknowledge', { status: 409, body: { error: 'already' } });
    render(<Security />);
    const rows = await screen.findAllByTestId('security-finding-row');
    expect(rows[1]).toHaveStyle({ opacity: '0.5' });
    expect(rows[1]).toHaveTextContent('-- Seen');
    const before = sidecar.requests.length;
    fireEvent.click(within(rows[1]!).getByRole('button', { name: 'Revoke' }));
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(sidecar.sent().filter((sent) => sent.startsWith('GET /api/security/findings'))).toHaveLength(2));
    const sent = sidecar.requests.slice(before);
    expect(sent[0]).toMatchObject({
      method: 'POST',
      path: '/api/security/acknowledge',
      body: { verifyResultId: 'verify-1', findingHash: 'a', reason: 'Dismissed from Security view' },
    });
    expect(sent.some((request) => request.method === 'DELETE')).toBe(false);
  });

  it('encodes the project in its queries and drops answers for a project no longer active', async () => {
    useUIStore.setState({ activeProjectId: 'a b&c' });
    let release: (value: Response) => void = () => {};
    const fallback = vi.mocked(apiFetch).getMockImplementation()!;
    answerProject('p2', [finding('fresh')]);
    vi.mocked(apiFetch).mockImplementation((path, options) => {
      if (path === '/api/security/findings?projectId=a+b%26c') return new Promise((resolve) => (release = resolve));
      return fallback(path, options);
    });
    render(<Security />);
    await waitFor(() => expect(vi.mocked(apiFetch)).toHaveBeenCalledWith('/api/security/findings?projectId=a+b%26c'));
    act(() => useUIStore.setState({ activeProjectId: 'p2' }));
    await screen.findByText('A GitHub token fresh');
    await act(async () => release(new Response(JSON.stringify({ findings: [finding('stale')] }))));
    expect(screen.queryByText('A GitHub token stale')).not.toBeInTheDocument();
  });
});
