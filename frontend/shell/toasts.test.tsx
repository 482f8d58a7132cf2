import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showToast, type ToastRequest, ToastHost, toastLevelColors } from './toasts';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

const shownTitles = () => screen.queryAllByTestId('toast-title').map((title) => title.textContent);

function push(request: ToastRequest) {
  act(() => showToast(request));
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

describe('ToastHost', () => {
  it('keeps the last five of six pushes, newest at the bottom', () => {
    render(<ToastHost />);
    for (let n = 1; n <= 6; n++) push({ title: `Toast ${n}`, level: 'error' });
    expect(shownTitles()).toEqual(['Toast 2', 'Toast 3', 'Toast 4', 'Toast 5', 'Toast 6']);
  });

  it.each<[string, ToastRequest, number | null]>([
    ['info, by default', { title: 't', level: 'info' }, 5000],
    ['success, by default', { title: 't', level: 'success' }, 5000],
    ['warn, by default', { title: 't', level: 'warn' }, 5000],
    ['error, by default', { title: 't', level: 'error' }, null],
    ['info with 0', { title: 't', level: 'info', autoDismissMs: 0 }, null],
    ['success with a negative time', { title: 't', level: 'success', autoDismissMs: -1 }, null],
    ['error with 800 ms', { title: 't', level: 'error', autoDismissMs: 800 }, 800],
  ])('closes %s after its display time, or never', (_case, request, closesAfter) => {
    render(<ToastHost />);
    push(request);
    if (closesAfter === null) {
      advance(60 * 60 * 1000);
      expect(screen.getAllByTestId('toast')).toHaveLength(1);
      return;
    }
    advance(closesAfter - 1);
    expect(screen.getAllByTestId('toast')).toHaveLength(1);
    advance(1);
    expect(screen.queryByTestId('toast-host')).toBeNull();
  });

  it('removes a toast by its own timer only, not a newer one', () => {
    render(<ToastHost />);
    push({ title: 'First', level: 'info' });
    advance(3000);
    push({ title: 'Second', level: 'info' });
    advance(2000);
    expect(shownTitles()).toEqual(['Second']);
  });

  it('drops a toast pushed while no host is mounted', () => {
    push({ title: 'Too early', level: 'info' });
    render(<ToastHost />);
    expect(screen.queryByTestId('toast')).toBeNull();
    push({ title: 'In time', level: 'info' });
    expect(shownTitles()).toEqual(['In time']);
  });

  it('stops taking toasts once unmounted', () => {
    const first = render(<ToastHost />);
    first.unmount();
    push({ title: 'Nobody listens', level: 'info' });
    render(<ToastHost />);
    expect(screen.queryByTestId('toast')).toBeNull();
  });

  it('runs an action once and removes its toast', () => {
    const onClick = vi.fn();
    render(<ToastHost />);
    push({ title: 'Update ready', level: 'info', action: { label: 'Restart', onClick }, autoDismissMs: 0 });
    fireEvent.click(screen.getByRole('button', { name: 'Restart' }));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('toast')).toBeNull();
  });

  it('dismisses with the x button', () => {
    render(<ToastHost />);
    push({ title: 'Keep', level: 'error' });
    push({ title: 'Go', level: 'error' });
    fireEvent.click(within(screen.getAllByTestId('toast')[1]!).getByRole('button', { name: 'Dismiss' }));
    expect(shownTitles()).toEqual(['Keep']);
  });

  it.each([
    ['an empty body', '', null],
    ['no body', undefined, null],
    ['a body', 'Spec approved', 'Spec approved'],
  ])('shows the title with %s', (_case, body, shownBody) => {
    render(<ToastHost />);
    push({ title: 'Goal complete', body, level: 'success' });
    expect(shownTitles()).toEqual(['Goal complete']);
    expect(screen.queryByTestId('toast-body')?.textContent ?? null).toBe(shownBody);
  });

  it('colours each level from the theme and lets clicks beside the cards through', () => {
    render(<ToastHost />);
    push({ title: 'E', level: 'error' });
    const card = screen.getByTestId('toast');
    expect(card.style.borderLeft).toBe(`3px solid ${hexToRgb(toastLevelColors.error)}`);
    expect(card.style.pointerEvents).toBe('auto');
    expect(screen.getByTestId('toast-host').style.pointerEvents).toBe('none');
    expect(toastLevelColors).toEqual({ info: '#6C63FF', success: '#00FF94', warn: '#FFB800', error: '#FF3B30' });
  });

  it('gives every toast a fresh id, whatever the caller passed', () => {
    render(<ToastHost />);
    push({ id: 'mine', title: 'A', level: 'error' });
    push({ id: 'mine', title: 'B', level: 'error' });
    fireEvent.click(within(screen.getAllByTestId('toast')[0]!).getByRole('button', { name: 'Dismiss' }));
    expect(shownTitles()).toEqual(['B']);
  });
});

function hexToRgb(hex: string): string {
  const [r, g, b] = [1, 3, 5].map((at) => Number.parseInt(hex.slice(at, at + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
