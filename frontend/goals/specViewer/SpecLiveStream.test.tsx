import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { loadMarkdownRenderer } from '../../shell/ui/MarkdownView';
import { elapsedLabel, SpecLiveStream } from './SpecLiveStream';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
beforeAll(() => loadMarkdownRenderer());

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

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const elapsed = () => screen.getByTestId('spec-live-elapsed').textContent;

describe('the live stream of a design document being written', () => {
  it('waits for output, counts the time, and grows with the run output of its own document', async () => {
    sidecar.answer('GET /api/specs/spec-1', { body: { id: 'spec-1', content: '' } });
    const { unmount } = render(<SpecLiveStream specId="spec-1" />);
    await wait(0);
    expect(screen.getByText('Agent is thinking')).toBeInTheDocument();
    expect(screen.getByText('Waiting for first output...')).toBeInTheDocument();
    expect(elapsed()).toBe('0s');

    await wait(75_000);
    expect(elapsed()).toBe('1m 15s');
    expect(screen.queryByText('processing...')).toBeNull();

    await emit({ type: 'agent:stdout', runId: 'spec-1', data: '# Plan\n' });
    await emit({ type: 'agent:stdout', runId: 'other-run', data: 'not ours' });
    await emit({ type: 'agent:stderr', runId: 'spec-1', data: 'not read' });
    expect(screen.getByText('Agent is writing')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Plan' })).toBeInTheDocument();
    expect(screen.getByTestId('spec-live-chars')).toHaveTextContent('7 chars');
    expect(screen.queryByText(/not ours|not read/)).toBeNull();

    // Idle only after more than three whole seconds without output.
    await wait(3000);
    expect(screen.queryByText('processing...')).toBeNull();
    await wait(1000);
    expect(screen.getByText('processing...')).toBeInTheDocument();
    await emit({ type: 'agent:stdout', runId: 'spec-1', data: 'More text' });
    expect(screen.queryByText('processing...')).toBeNull();
    expect(screen.getByTestId('spec-live-chars')).toHaveTextContent('16 chars');

    unmount();
    expect(listeners.size).toBe(0);
  });

  it('starts from the text already written', async () => {
    sidecar.answer('GET /api/specs/spec-2', { body: { id: 'spec-2', content: 'Written so far' } });
    render(<SpecLiveStream specId="spec-2" />);
    await wait(0);
    expect(screen.getByText('Written so far')).toBeInTheDocument();
    expect(screen.getByTestId('spec-live-chars')).toHaveTextContent('14 chars');
    await emit({ type: 'agent:stdout', runId: 'spec-2', data: ', and more' });
    expect(screen.getByText('Written so far, and more')).toBeInTheDocument();
  });

  it.each([
    { seconds: 0, label: '0s' },
    { seconds: 59, label: '59s' },
    { seconds: 60, label: '1m 0s' },
    { seconds: 3725, label: '62m 5s' },
  ])('$seconds s reads $label', ({ seconds, label }) => {
    expect(elapsedLabel(seconds)).toBe(label);
  });
});
