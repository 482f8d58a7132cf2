import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { navigateEvent } from '../../shell/pageEvents';
import { type ReviewQueueItem, useReviewStore } from '../../shell/reviewStore';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import { ActivityStrip } from './ActivityStrip';

const run = (id: string, status = 'running'): AgentRun => ({
  id,
  adapter: 'claude',
  pipelineRole: 'implement',
  status,
  taskId: `task-${id}`,
  taskTitle: 'Task',
  tokensIn: 0,
  tokensOut: 0,
  startedAt: '2026-01-01T00:00:00Z',
});

const review = (id: string): ReviewQueueItem => ({
  targetType: 'task',
  targetId: id,
  title: 'Review',
  adapter: 'claude',
  role: 'implement',
  tokensIn: 0,
  tokensOut: 0,
  requestedAt: '2026-01-01T00:00:00Z',
});

afterEach(() => {
  useRunStore.setState({ runs: [] });
  useReviewStore.setState({ queue: [], workspaceOpen: false });
});

describe('ActivityStrip', () => {
  it.each([
    ['one run', [run('a'), run('b', 'completed')], 0, ['1 agent running'], 'View Floor'],
    ['two runs', [run('a'), run('b')], 0, ['2 agents running'], 'View Floor'],
    ['three reviews', [], 3, ['3 awaiting review'], 'Open Review'],
    ['two runs and three reviews', [run('a'), run('b')], 3, ['2 agents running', '3 awaiting review'], 'View Floor'],
  ])('%s', (_case, runs, reviews, texts, button) => {
    useRunStore.setState({ runs });
    useReviewStore.setState({ queue: Array.from({ length: reviews }, (_unused, index) => review(`r${index}`)) });
    render(<ActivityStrip />);
    for (const text of texts) expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: /View Floor|Open Review/ }).map((element) => element.textContent)).toEqual([
      button,
    ]);
  });

  it('renders nothing while idle, and follows the stores', () => {
    useRunStore.setState({ runs: [run('a', 'failed')] });
    const view = render(<ActivityStrip />);
    expect(view.container).toBeEmptyDOMElement();
    act(() => useReviewStore.setState({ queue: [review('r1')] }));
    expect(screen.getByText('1 awaiting review')).toBeInTheDocument();
  });

  it('"View Floor" navigates to the floor; the review count and "Open Review" open the review workspace', () => {
    const navigated = vi.fn();
    window.addEventListener(navigateEvent, navigated);
    useRunStore.setState({ runs: [run('a')] });
    useReviewStore.setState({ queue: [review('r1')] });
    const view = render(<ActivityStrip />);
    fireEvent.click(screen.getByRole('button', { name: 'View Floor' }));
    expect((navigated.mock.calls[0]![0] as CustomEvent).detail).toBe('floor');
    window.removeEventListener(navigateEvent, navigated);

    fireEvent.click(screen.getByText('1 awaiting review'));
    expect(useReviewStore.getState().workspaceOpen).toBe(true);
    useReviewStore.setState({ workspaceOpen: false });
    useRunStore.setState({ runs: [] });
    view.rerender(<ActivityStrip />);
    fireEvent.click(screen.getByRole('button', { name: 'Open Review' }));
    expect(useReviewStore.getState().workspaceOpen).toBe(true);
  });
});
