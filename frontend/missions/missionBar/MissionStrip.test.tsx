import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useMissionStore } from '../../shell/missionStore';
import { theme } from '../../shell/theme';
import { MissionStrip } from './MissionStrip';
import { setRun } from './testSidecar';

afterEach(() => vi.useRealTimers());

describe('the mission strip', () => {
  it.each([
    ['a mission in view', { phase: 'running' as const, minimized: false }],
    ['an idle run', { phase: 'idle' as const, minimized: true }],
  ])('draws nothing for %s', (_, run) => {
    setRun(run, false);
    expect(render(<MissionStrip />).container).toBeEmptyDOMElement();
  });

  it('shows a minimised run with its tokens and time, and opens the bar', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date('2026-03-10T12:00:00Z'));
    setRun(
      { phase: 'running', minimized: true, intent: 'x'.repeat(70), tokensIn: 1500, tokensOut: 600, startedAt: Date.now() - 124_000 },
      false,
    );
    render(<MissionStrip />);
    expect(screen.getByTestId('mission-strip-text').textContent).toBe('x'.repeat(60));
    expect(screen.getByText('2.1k tok')).toBeInTheDocument();
    expect(screen.getByText('0s')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText('2m5s')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(useMissionStore.getState().barOpen).toBe(true);
    expect(screen.queryByTestId('mission-strip')).toBeNull();
  });

  it.each([
    ['complete' as const, theme.success, 'Mission complete -- click to view'],
    ['error' as const, theme.error, 'Mission failed -- click to view'],
  ])('shows a minimised run that ended %s', (phase, color, text) => {
    setRun({ phase, minimized: true, tokensIn: 10 }, false);
    render(<MissionStrip />);
    expect(screen.getByTestId('mission-strip-dot')).toHaveAttribute('data-color', color);
    expect(screen.getByTestId('mission-strip-text')).toHaveTextContent(text);
    expect(screen.queryByText(/tok$/)).toBeNull();
    expect(screen.getByRole('button', { name: 'View' })).toBeInTheDocument();
  });
});
