import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import { loadMarkdownRenderer } from '../../shell/ui/MarkdownView';
import { cycledMatch, GoalSpecViewer } from './GoalSpecViewer';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
beforeAll(() => loadMarkdownRenderer());

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  listeners.clear();
});

const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const spec = (status: string, content: string): Spec => ({
  id: 's1',
  goal_id: 'g1',
  title: 'Specification',
  agent_role: 'spec',
  status,
  content,
});

// The page's half of the search: the text and the current match.
function Viewer({ shown, onReject = () => undefined }: { shown: Spec; onReject?: (comment: string) => void }) {
  const [search, setSearch] = useState('');
  const [index, setIndex] = useState(0);
  return (
    <GoalSpecViewer
      spec={shown}
      search={search}
      searchIdx={index}
      onSearchChange={(text) => {
        setSearch(text);
        setIndex(0);
      }}
      onSearchCycle={(direction, total) => setIndex((current) => cycledMatch(current, total, direction))}
      onClose={() => undefined}
      onApprove={() => undefined}
      onReject={onReject}
      onRevise={() => undefined}
      onReviseCancel={() => undefined}
      revising={false}
      reviseComment=""
      onReviseCommentChange={() => undefined}
      onReviseSubmit={() => undefined}
      submitting={false}
    />
  );
}

const searchBox = () => screen.getByPlaceholderText(/^Search spec\.\.\./);
const counter = () => screen.getByTestId('goal-spec-search-count').textContent;

describe('searching', () => {
  it('counts matches without regard to case and cycles with Enter and Shift+Enter', () => {
    render(<Viewer shown={spec('approved', 'The API and the api.')} />);
    fireEvent.change(searchBox(), { target: { value: 'Api' } });
    expect(counter()).toBe('1/2');
    expect(document.querySelectorAll('[data-search-match]')).toHaveLength(2);
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    expect(counter()).toBe('2/2');
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    expect(counter()).toBe('1/2');
    fireEvent.keyDown(searchBox(), { key: 'Enter', shiftKey: true });
    expect(counter()).toBe('2/2');
    expect(document.querySelector('[data-active="true"]')).toHaveTextContent('api');
  });

  it.each([
    ['a.b', 'axb and a.b', '1/1'],
    ['zzz', 'nothing here', '0 found'],
  ])('takes %s literally', (search, text, count) => {
    render(<Viewer shown={spec('approved', text)} />);
    fireEvent.change(searchBox(), { target: { value: search } });
    fireEvent.keyDown(searchBox(), { key: 'Enter' });
    expect(counter()).toBe(count);
  });
});

describe('a draft', () => {
  it('shows "Generating spec..." until its own run streams text in, and searches the streamed text', async () => {
    sidecar.answer('GET /api/specs/s1', { body: { id: 's1', content: '' } });
    render(<Viewer shown={spec('draft', '')} />);
    await act(() => Promise.resolve());
    expect(screen.getByText('Generating spec...')).toBeInTheDocument();
    emit({ type: 'agent:stdout', runId: 'other-run', data: 'foreign text' });
    expect(screen.getByText('Generating spec...')).toBeInTheDocument();
    emit({ type: 'agent:stdout', runId: 's1', data: '# Plan\n\nstep one, ' });
    emit({ type: 'agent:stdout', runId: 's1', data: 'step two' });
    expect(screen.getByRole('heading', { name: 'Plan' })).toBeInTheDocument();
    fireEvent.change(searchBox(), { target: { value: 'step' } });
    expect(counter()).toBe('1/2');
    expect(screen.queryByText(/foreign/)).toBeNull();
  });

  it('takes the text written so far from the sidecar', async () => {
    sidecar.answer('GET /api/specs/s1', { body: { id: 's1', content: 'Already written' } });
    render(<Viewer shown={spec('draft', '')} />);
    expect(await screen.findByText('Already written')).toBeInTheDocument();
  });

  it('shows "No content" for a finished spec without text', () => {
    render(<Viewer shown={spec('failed', '')} />);
    expect(screen.getByText('No content')).toBeInTheDocument();
    expect(sidecar.requests).toHaveLength(0);
  });

  it("shows a failed spec's run error in the agent's own words", () => {
    render(<Viewer shown={{ ...spec('failed', ''), run_error: 'Not logged in · Please run /login\n(The agent exited with status 1.)' }} />);
    expect(screen.getByTestId('goal-spec-run-error')).toHaveTextContent('Not logged in · Please run /login');
    expect(screen.queryByText('No content')).toBeNull();
  });
});

it('rejects with the trimmed comment, and not with spaces alone', () => {
  const onReject = vi.fn();
  render(<Viewer shown={spec('pending_review', 'text')} onReject={onReject} />);
  fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
  expect(screen.queryByText('Review this spec and approve to continue the pipeline.')).toBeNull();
  const comment = screen.getByPlaceholderText('Describe what the spec should do differently...');
  fireEvent.change(comment, { target: { value: '   ' } });
  expect(screen.getByRole('button', { name: 'Reject and regenerate' })).toBeDisabled();
  fireEvent.change(comment, { target: { value: '  Use paging.  ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Reject and regenerate' }));
  expect(onReject).toHaveBeenCalledWith('Use paging.');
  expect(screen.getByText('Review this spec and approve to continue the pipeline.')).toBeInTheDocument();
});
