import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRunStore } from '../../shell/runStore';
import { sceneStages } from './commandCenterModel';
import { AgentActivityPanel, StageDetailPanel } from './HudPanels';
import { run } from './testRuns';

afterEach(() => useRunStore.setState({ runs: [] }));

describe('the agent activity panel', () => {
  it('shows a run’s tokens short in its head and when expanded, and a refused stop on one line', async () => {
    useRunStore.setState({ runs: [run('1', { tokensIn: 1234, tokensOut: 56, lastOutput: 'x'.repeat(600) + 'END' })] });
    const stop = vi.fn(async () => 'Task is not running');
    render(<AgentActivityPanel stopAgent={stop} />);
    const head = screen.getByRole('button', { name: /Task 1/ });
    expect(head).toHaveTextContent('1.3K');
    fireEvent.click(head);
    expect(screen.getByText('IN 1.2K')).toBeInTheDocument();
    expect(screen.getByText('OUT 56')).toBeInTheDocument();
    // Only the end of a long output is kept.
    expect(screen.getByText(/END$/).textContent).toHaveLength(500);
    fireEvent.click(screen.getByRole('button', { name: 'STOP' }));
    expect(stop).toHaveBeenCalledWith('task-1');
    expect(await screen.findByRole('alert')).toHaveTextContent('Task is not running');
  });
});

describe('the stage detail panel', () => {
  it('gives a run’s tokens in plain digits and offers approve and a confirmed reject only while it awaits review', async () => {
    const approve = vi.fn(async () => null);
    const reject = vi.fn(async () => null);
    const stage = sceneStages[3];
    if (!stage) throw new Error('no implement stage');
    render(
      <StageDetailPanel
        stage={stage}
        runs={[run('1', { tokensIn: 1234, tokensOut: 56, status: 'awaiting_review' }), run('2', { status: 'done' })]}
        operations={{ approveTask: approve, rejectTask: reject }}
        onClose={() => undefined}
      />,
    );
    expect(screen.getByText('CLAUDE | 1290 tokens')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'APPROVE' })).toHaveLength(1);
    // A reject asks once more; KEEP takes it back, CONFIRM REJECT sends it.
    fireEvent.click(screen.getByRole('button', { name: 'REJECT' }));
    fireEvent.click(screen.getByRole('button', { name: 'KEEP' }));
    fireEvent.click(screen.getByRole('button', { name: 'REJECT' }));
    expect(reject).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'CONFIRM REJECT' }));
    await waitFor(() => expect(reject).toHaveBeenCalledWith('task-1'));
    expect(reject).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
