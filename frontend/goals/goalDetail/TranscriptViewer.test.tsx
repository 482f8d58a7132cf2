import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Reply, type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { liveTailLength, TranscriptViewer } from './TranscriptViewer';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();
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

const transcriptPath = 'GET /api/agents/run-1/transcript?limit=500';
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const rows = () => screen.queryAllByTestId('transcript-message');

async function open(reply: Reply) {
  sidecar.answer(transcriptPath, reply);
  render(<TranscriptViewer runId="run-1" adapter="claude" onClose={() => undefined} />);
  await screen.findByTestId('transcript-count');
  await act(() => Promise.resolve());
}

const messages = [
  { id: 'm1', role: 'assistant', content: 'Planning the work' },
  { id: 'm2', role: 'tool', content: 'ran the tests' },
  { id: 'm3', role: 'user', content: 'Looks good' },
];

describe('loading', () => {
  it.each([
    ['a bare array', { body: messages }],
    ['a list under data', { body: { data: messages } }],
  ])('reads %s, labelling each role', async (_case, reply) => {
    await open(reply);
    expect(rows().map((row) => row.textContent?.slice(0, 6))).toEqual(['AgentP', 'System', 'HumanL']);
    expect(screen.getByTestId('transcript-count')).toHaveTextContent('3 messages');
  });

  it('shows an error answer as an empty transcript', async () => {
    await open({ status: 500, body: { error: 'broken' } });
    expect(screen.getByText('No transcript messages yet')).toBeInTheDocument();
  });
});

describe('long messages', () => {
  it('shows 300 characters whole and cuts 301 with "Show more"', async () => {
    await open({ body: [{ role: 'agent', content: 'a'.repeat(300) }, { role: 'agent', content: 'b'.repeat(301) }] });
    const texts = screen.getAllByTestId('transcript-message-text').map((text) => text.textContent);
    expect(texts).toEqual(['a'.repeat(300), `${'b'.repeat(300)}...`]);
    expect(screen.getAllByRole('button', { name: 'Show more' })).toHaveLength(1);
  });

  it('lists a message whose match lies beyond the cut, marking it only once expanded', async () => {
    await open({ body: [{ role: 'agent', content: `${'x'.repeat(320)} NEEDLE` }, { role: 'agent', content: 'other' }] });
    fireEvent.change(screen.getByPlaceholderText('Search transcript...'), { target: { value: 'needle' } });
    expect(rows()).toHaveLength(1);
    expect(document.querySelectorAll('[data-transcript-match]')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Show more' }));
    expect(document.querySelector('[data-transcript-match]')).toHaveTextContent('NEEDLE');
  });
});

describe('the live tail', () => {
  it('takes its own run only and keeps the last characters it draws', async () => {
    await open({ body: [] });
    emit({ type: 'agent:stdout', runId: 'run-2', data: 'foreign' });
    expect(screen.queryByTestId('transcript-live')).toBeNull();
    emit({ type: 'agent:stdout', runId: 'run-1', data: 'x'.repeat(liveTailLength) });
    emit({ type: 'agent:stdout', runId: 'run-1', data: 'END' });
    const live = screen.getByTestId('transcript-live').textContent ?? '';
    expect(live).toContain(`${'x'.repeat(liveTailLength - 3)}END`);
    expect(live).not.toContain('x'.repeat(liveTailLength - 2));
    expect(screen.queryByText('No transcript messages yet')).toBeNull();
  });

  it.each(['agent:complete', 'agent:error'])(
    'after %s reads the stored transcript again in the place of the tail, which is live no more',
    async (end) => {
      await open({ body: [messages[0]] });
      emit({ type: 'agent:stdout', runId: 'run-1', data: 'ran the tests' });
      expect(screen.getByTestId('transcript-live')).toHaveTextContent('Live');
      emit({ type: end, runId: 'run-2' });
      expect(screen.getByTestId('transcript-live')).toHaveTextContent('Live');

      sidecar.answer(transcriptPath, { body: messages });
      emit({ type: end, runId: 'run-1' });
      await screen.findByText('Looks good');
      expect(rows()).toHaveLength(3);
      expect(screen.queryByTestId('transcript-live')).toBeNull();
      // Later output of the ended run draws no live block either.
      emit({ type: 'agent:stdout', runId: 'run-1', data: 'late' });
      expect(screen.getByTestId('transcript-live')).not.toHaveTextContent('Live');
    },
  );

  it('keeps the tail, no longer live, when the ended run\'s transcript cannot be read again', async () => {
    await open({ body: [messages[0]] });
    emit({ type: 'agent:stdout', runId: 'run-1', data: 'ran the tests' });
    sidecar.answer(transcriptPath, new Error('offline'));
    emit({ type: 'agent:complete', runId: 'run-1' });
    await act(() => Promise.resolve());
    await act(() => Promise.resolve());
    const live = screen.getByTestId('transcript-live');
    expect(live).toHaveTextContent('ran the tests');
    expect(live).not.toHaveTextContent('Live');
    expect(rows()).toHaveLength(1);
  });

  it('stops following 40 px up and resumes with "Scroll to bottom"', async () => {
    await open({ body: messages });
    const list = screen.getByTestId('transcript-list');
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 });
    list.scrollTop = 561;
    fireEvent.scroll(list);
    expect(screen.queryByRole('button', { name: 'Scroll to bottom' })).toBeNull();
    list.scrollTop = 560;
    fireEvent.scroll(list);
    emit({ type: 'agent:stdout', runId: 'run-1', data: 'more output' });
    expect(list.scrollTop).toBe(560);
    fireEvent.click(screen.getByRole('button', { name: 'Scroll to bottom' }));
    expect(list.scrollTop).toBe(1000);
    expect(screen.queryByRole('button', { name: 'Scroll to bottom' })).toBeNull();
  });
});
