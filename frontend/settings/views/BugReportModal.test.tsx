import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { isInsideHost } from '../../shell/hostBridge';
import BugReportModal from './BugReportModal';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));
vi.mock('../../shell/hostBridge', async (original) => ({
  ...(await original<typeof import('../../shell/hostBridge')>()),
  isInsideHost: vi.fn(() => true),
}));

let reportAnswer: () => Response;
let downloads: string[];

beforeEach(() => {
  downloads = [];
  vi.mocked(isInsideHost).mockReturnValue(true);
  vi.mocked(apiFetch).mockImplementation(async (path) => {
    if (path === '/api/bug-report') return reportAnswer();
    return new Response('{}', { status: 200 });
  });
  URL.createObjectURL = vi.fn(() => 'blob:report');
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push(this.download);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function submit(description: string) {
  render(<BugReportModal open onClose={() => {}} />);
  fireEvent.change(screen.getByPlaceholderText('What happened? What were you doing when it occurred?'), {
    target: { value: description },
  });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Submit Report' })));
}

describe('a report the host cannot deliver', () => {
  it.each([
    { what: 'no bridge (503)', answer: () => new Response('Host bridge unavailable', { status: 503 }) },
    { what: 'a failed forwarding (500, plain text)', answer: () => new Response('connection refused', { status: 500 }) },
  ])('is saved as a local file after $what', async ({ answer }) => {
    reportAnswer = answer;
    await submit('It broke');
    expect(downloads).toHaveLength(1);
    expect(downloads[0]).toMatch(/^kestrune-report-\d+\.json$/);
    expect(screen.getByText('Saved as a local file')).toBeTruthy();
  });

  it('is a refusal when the sidecar answered 500 with JSON', async () => {
    reportAnswer = () => new Response(JSON.stringify({ error: 'Database is locked' }), { status: 500 });
    await submit('It broke');
    expect(downloads).toEqual([]);
    expect(screen.getByText('Database is locked')).toBeTruthy();
  });

  it('is a refusal outside the host, where a 503 is the sidecar’s own answer', async () => {
    vi.mocked(isInsideHost).mockReturnValue(false);
    reportAnswer = () => new Response('busy', { status: 503 });
    await submit('It broke');
    expect(downloads).toEqual([]);
    expect(screen.getByText('Submission failed')).toBeTruthy();
  });
});
