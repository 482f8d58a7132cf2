import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMissionStore } from '../../shell/missionStore';
import { classifyPauseMs, MissionComposer } from './MissionComposer';
import { activeRun, sentTo, setRun, stubSidecar } from './testSidecar';

const lists = (extra: Parameters<typeof stubSidecar>[0] = {}) =>
  stubSidecar({
    'GET /api/adapters/vision': { status: 200, body: { visionAvailable: true } },
    'GET /api/adapters/available': { status: 200, body: { available: ['claude', 'codex'] } },
    'GET /api/projects': { status: 200, body: { total: 0, data: [] } },
    'GET /api/missions?limit=8&status=complete': { status: 200, body: { data: [] } },
    'GET /api/models': { status: 200, body: { adapters: [] } },
    'POST /api/missions/classify': {
      status: 200,
      body: { recommendedAdapter: 'codex', recommendedMode: 'research', reasoning: 'Looks like research', confidence: 0.49 },
    },
    ...extra,
  });

const classified = () => sentTo('POST', '/api/missions/classify');

beforeEach(() => setRun({}));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the mission composer', () => {
  it('classifies once, a pause after the last change, with the text as typed', async () => {
    lists();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    render(<MissionComposer onRun={vi.fn()} onClose={vi.fn()} />);
    const input = screen.getByTestId('mission-intent-input');
    for (const text of ['E', 'Ex', 'Explain ']) {
      fireEvent.change(input, { target: { value: text } });
      act(() => vi.advanceTimersByTime(classifyPauseMs - 1));
    }
    expect(classified()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(classified()).toHaveLength(1));
    expect(classified()[0]?.body).toEqual({ intent: 'Explain ' });
    await waitFor(() => expect(activeRun().classification?.reasoning).toBe('Looks like research'));
    expect(activeRun()).toMatchObject({ adapter: 'codex', mode: 'research' });
  });

  it('sends no classification for blank text and cancels one still waiting', async () => {
    lists();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const onRun = vi.fn();
    render(<MissionComposer onRun={onRun} onClose={vi.fn()} />);
    const input = screen.getByTestId('mission-intent-input');
    fireEvent.change(input, { target: { value: 'Fix it' } });
    fireEvent.change(input, { target: { value: '   ' } });
    act(() => vi.advanceTimersByTime(classifyPauseMs * 5));
    expect(classified()).toHaveLength(0);
    expect(screen.getByTestId('mission-kestrune-btn')).toBeDisabled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onRun).not.toHaveBeenCalled();
  });

  it('launches on Enter and closes on Escape', () => {
    lists();
    setRun({ intent: 'Explain' });
    const onRun = vi.fn();
    const onClose = vi.fn();
    render(<MissionComposer onRun={onRun} onClose={onClose} />);
    const input = screen.getByTestId('mission-intent-input');
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(onRun).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onRun).toHaveBeenCalledWith([]);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('moves a run off an agent that is not installed, keeping the automatic choice', async () => {
    lists({ 'GET /api/adapters/available': { status: 200, body: { available: ['codex'] } } });
    render(<MissionComposer onRun={vi.fn()} onClose={vi.fn()} />);
    await waitFor(() => expect(activeRun().adapter).toBe('codex'));
    expect(activeRun()).toMatchObject({ model: null, autoModel: true });
    fireEvent.click(screen.getByTestId('mission-advanced-toggle'));
    fireEvent.click(screen.getByText('Auto'));
    expect(screen.getByTestId('mission-adapter-button')).toHaveAttribute('title', 'Only codex is installed');
  });

  it('keeps a follow-up on the demo agent that ran the mission, though it is never listed as installed', async () => {
    lists();
    setRun({ adapter: 'demo', autoModel: false, followUpContext: 'Previous query: x' });
    render(<MissionComposer onRun={vi.fn()} onClose={vi.fn()} />);
    fireEvent.click(screen.getByTestId('mission-advanced-toggle'));
    // The menu opens once the installed list has come.
    await waitFor(() => {
      fireEvent.click(screen.getByTestId('mission-adapter-button'));
      expect(screen.getByTestId('mission-adapter-option-codex')).toBeInTheDocument();
    });
    expect(activeRun()).toMatchObject({ adapter: 'demo', autoModel: false });
    expect(screen.getByTestId('mission-adapter-button')).toHaveAttribute('data-selected-adapter', 'demo');
  });

  it('chooses the one local project and stores the budget the text begins with', async () => {
    lists({
      'GET /api/projects': {
        status: 200,
        body: {
          total: 2,
          data: [
            { id: 'p1', name: 'shop', directory: '/work/shop' },
            { id: 'p2', name: 'far', directory: '/srv/far', remote_host_id: 'h1' },
          ],
        },
      },
    });
    render(<MissionComposer onRun={vi.fn()} onClose={vi.fn()} />);
    await waitFor(() => expect(activeRun().projectId).toBe('p1'));
    fireEvent.click(screen.getByTestId('mission-advanced-toggle'));
    expect(screen.getByTitle('Project: /work/shop')).toHaveTextContent('shop');
    const budget = screen.getByLabelText('Token budget');
    for (const [text, stored] of [['2500', 2500], ['-5', 0], ['abc', 0]] as const) {
      fireEvent.change(budget, { target: { value: text } });
      expect(activeRun().tokenBudget).toBe(stored);
    }
  });

  it('asks before write access and shows at most 8 recent missions', async () => {
    const old = Array.from({ length: 20 }, (_, index) => ({ id: `r${index}`, intent: `old ${index}`, adapter: 'claude' }));
    lists({
      'GET /api/projects': { status: 200, body: { total: 1, data: [{ id: 'p1', name: 'shop', directory: '/w' }] } },
      'GET /api/missions?limit=8&status=complete': { status: 200, body: { data: old } },
    });
    render(<MissionComposer onRun={vi.fn()} onClose={vi.fn()} />);
    await waitFor(() => expect(useMissionStore.getState().recentMissions).toHaveLength(20));
    fireEvent.click(screen.getByTestId('mission-advanced-toggle'));
    await waitFor(() => expect(screen.getByText('RO')).toHaveStyle({ opacity: '1' }));
    fireEvent.click(screen.getByText('RO'));
    fireEvent.click(screen.getByRole('button', { name: 'Enable write mode' }));
    expect(activeRun().sandboxWrite).toBe(true);

    fireEvent.click(screen.getByText('Recent (20) ▼'));
    expect(screen.getAllByTestId('mission-recent-row')).toHaveLength(8);
    fireEvent.click(screen.getAllByTitle('Rerun this mission')[2] as HTMLElement);
    expect(activeRun()).toMatchObject({ intent: 'old 2', phase: 'idle' });
  });
});
