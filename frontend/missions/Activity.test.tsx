import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../settings/testSidecar';
import { apiFetch } from '../shell/apiFetch';
import Activity from './Activity';
import { activityAge, activityPath, activityTitle } from './activity/activityEntries';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
beforeEach(() => {
  vi.useFakeTimers();
  sidecar = testSidecar(apiFetch);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const activityRequests = () => sidecar.sent().filter((sent) => sent.startsWith('GET /api/activity'));

describe('the activity request and texts', () => {
  it.each([
    [{ search: '', source: 'all', agent: '' }, '/api/activity?limit=100'],
    [{ search: 'deploy', source: 'audit', agent: 'claude' }, '/api/activity?q=deploy&type=audit&adapter=claude&limit=100'],
    [{ search: '  a&b=c ', source: 'transcript', agent: '' }, '/api/activity?q=++a%26b%3Dc+&type=transcript&limit=100'],
  ] as const)('%j asks %s', (filters, path) => {
    expect(activityPath(filters)).toBe(path);
  });

  const now = Date.parse('2025-06-01T12:00:00.000Z');
  it.each([
    [50 * 3600, '2d ago'],
    [8 * 86400, '8d ago'],
    [59, 'just now'],
    [3 * 3600 + 59 * 60, '3h ago'],
    [-3600, 'just now'],
  ])('an entry %is old reads %s', (seconds, text) => {
    expect(activityAge(new Date(now - seconds * 1000).toISOString(), now)).toBe(text);
  });
  it('reads an unreadable time as just now, and titles audit types with blanks', () => {
    expect(activityAge('soon', now)).toBe('just now');
    expect(activityTitle({ source: 'audit', type: 'task_approved' })).toBe('task approved');
    expect(activityTitle({ source: 'transcript', type: 'tool_use' })).toBe('tool_use');
  });
});

describe('the activity view', () => {
  it('asks once on opening, once per pause in typing, and again per filter', async () => {
    sidecar.answer('GET /api/activity?limit=100', {
      body: {
        data: [
          { id: 'audit-1', source: 'audit', type: 'task_rejected', adapter: 'claude', ts: new Date().toISOString(), entityId: 'task-0123456789abcdef', content: 'Add login: rejected' },
          { id: 'transcript-2', source: 'transcript', type: 'agent', ts: new Date().toISOString(), content: 'compiling' },
        ],
        total: 42,
      },
    });
    render(<Activity />);
    await wait(0);
    expect(activityRequests()).toEqual(['GET /api/activity?limit=100']);
    expect(screen.getByText('42 total entries')).toBeInTheDocument();
    expect(screen.getByText('task rejected')).toBeInTheDocument();
    expect(screen.getByText('task-0123456')).toBeInTheDocument();
    expect(screen.getAllByTestId('activity-row')[1]).not.toHaveTextContent('claude');

    const field = screen.getByPlaceholderText('Search activity...');
    for (const typed of ['a', 'au', 'aud']) {
      fireEvent.change(field, { target: { value: typed } });
      await wait(200);
    }
    expect(activityRequests()).toHaveLength(1);
    await wait(100);
    expect(activityRequests().slice(1)).toEqual(['GET /api/activity?q=aud&limit=100']);

    fireEvent.click(screen.getByRole('button', { name: 'audit' }));
    fireEvent.click(screen.getByRole('button', { name: 'claude' }));
    await wait(0);
    expect(activityRequests().at(-1)).toBe('GET /api/activity?q=aud&type=audit&adapter=claude&limit=100');
    // The answers to these searches were errors without data: the list empties, the search is named.
    expect(screen.getByText('No results')).toBeInTheDocument();
    expect(screen.getByText('No results for "aud".')).toBeInTheDocument();
    // The first render of the view imports its modules, slow on a busy machine.
  }, 20000);

  it('tells a search of blanks from no search, and keeps the list when a request fails', async () => {
    sidecar.answer('GET /api/activity?limit=100', { body: { data: [], total: 0 } });
    sidecar.answer('GET /api/activity?q=+&limit=100', new Error('offline'));
    render(<Activity />);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await wait(0);
    expect(screen.getByText('No activity yet')).toBeInTheDocument();
    expect(screen.getByText('Create a goal or import a session to start seeing activity here.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'transcript' }));
    await wait(0);
    expect(screen.getByText('No activity yet')).toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText('Search activity...'), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: 'all' }));
    await wait(300);
    expect(activityRequests().at(-1)).toBe('GET /api/activity?q=+&limit=100');
    expect(screen.getByText('No results for " ".')).toBeInTheDocument();
  });

  it('drops the answer to a search that was overtaken', async () => {
    const pending: Array<() => void> = [];
    const mocked = vi.mocked(apiFetch);
    mocked.mockImplementation((path) => {
      const body = JSON.stringify({ data: [{ id: path, source: 'audit', type: path.includes('q=old') ? 'old_answer' : 'new_answer', ts: '', content: '' }], total: 1 });
      return new Promise((resolve) => pending.push(() => resolve(new Response(body, { headers: { 'content-type': 'application/json' } }))));
    });
    render(<Activity />);
    const field = screen.getByPlaceholderText('Search activity...');
    fireEvent.change(field, { target: { value: 'old' } });
    await wait(300);
    fireEvent.change(field, { target: { value: 'new' } });
    await wait(300);
    expect(pending).toHaveLength(3);
    pending[0]!();
    pending[2]!();
    await wait(0);
    pending[1]!();
    await wait(0);
    expect(screen.getByText('new answer')).toBeInTheDocument();
    expect(screen.queryByText('old answer')).toBeNull();
    expect(screen.queryByText('Loading...')).toBeNull();
  });
});
