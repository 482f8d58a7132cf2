import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SplashScreen, shouldShowSplash, splashShownKey } from './SplashScreen';

beforeEach(() => {
  sessionStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

describe('shouldShowSplash', () => {
  it.each([
    [null, true],
    ['', true],
    ['1', false],
    ['yes', false],
  ])('with the session flag %j is %s', (flag, due) => {
    if (flag !== null) sessionStorage.setItem(splashShownKey, flag);
    expect(shouldShowSplash()).toBe(due);
  });

  it('is due when session storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(shouldShowSplash()).toBe(true);
  });
});

describe('SplashScreen', () => {
  it('blocks the page, dissolves at 1200 ms and ends at 1800 ms with the flag written', () => {
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    const overlay = () => screen.queryByTestId('splash-screen');

    expect(overlay()).toHaveStyle({ opacity: '1', pointerEvents: 'auto' });
    expect(overlay()).toHaveTextContent('Kestrune');
    advance(1199);
    expect(overlay()).toHaveStyle({ opacity: '1', pointerEvents: 'auto' });
    advance(1);
    expect(overlay()).toHaveStyle({ opacity: '0', pointerEvents: 'none' });

    advance(599);
    expect(sessionStorage.getItem(splashShownKey)).toBeNull();
    expect(onComplete).not.toHaveBeenCalled();
    advance(1);
    expect(sessionStorage.getItem(splashShownKey)).toBe('1');
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(overlay()).toBeNull();

    advance(10_000);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('writes no flag and calls nothing when removed before 1800 ms', () => {
    const onComplete = vi.fn();
    const splash = render(<SplashScreen onComplete={onComplete} />);
    advance(1500);
    splash.unmount();
    advance(10_000);
    expect(sessionStorage.getItem(splashShownKey)).toBeNull();
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('keeps its own timing when the parent draws again with a new callback', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const splash = render(<SplashScreen onComplete={first} />);
    advance(1000);
    splash.rerender(<SplashScreen onComplete={latest} />);
    advance(800);
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(1);
  });

  it('draws the six spokes in three groups and the hub last', () => {
    const { container } = render(<SplashScreen onComplete={() => {}} />);
    const parts = [...container.querySelectorAll('svg > g')];
    expect(container.querySelector('svg')).toHaveAttribute('viewBox', '0 0 512 512');
    expect(parts.map((part) => part.getAttribute('class'))).toEqual([
      'splash-path splash-path-agent',
      'splash-path splash-path-agent',
      'splash-path splash-path-agent-mid',
      'splash-path splash-path-agent-mid',
      'splash-path splash-path-agent-end',
      'splash-path splash-path-agent-end',
      'splash-path splash-path-human',
    ]);
    const ends = parts.slice(0, 6).map((spoke) => {
      const line = spoke.querySelector('line')!;
      const node = spoke.querySelector('circle')!;
      expect([line.getAttribute('x1'), line.getAttribute('y1'), line.getAttribute('stroke-width')]).toEqual([
        '256',
        '256',
        '6',
      ]);
      expect([node.getAttribute('cx'), node.getAttribute('cy')]).toEqual([line.getAttribute('x2'), line.getAttribute('y2')]);
      expect(node.getAttribute('fill')).toBe(line.getAttribute('stroke'));
      return `${node.getAttribute('cx')},${node.getAttribute('cy')} r${node.getAttribute('r')} ${node.getAttribute('fill')}`;
    });
    expect(ends).toEqual([
      '128,128 r20 #6C63FF',
      '268,88 r20 #10A37F',
      '400,152 r20 #4285F4',
      '410,276 r20 #FFB800',
      '120,388 r20 #6C63FF',
      '380,400 r20 #10A37F',
    ]);
    const hub = [...parts[6]!.querySelectorAll('circle')].map((disc) => `${disc.getAttribute('r')} ${disc.getAttribute('fill')}`);
    expect(hub).toEqual(['36 #E2E2F0', '30 #0a0a0f', '18 #ffffff', '8 #FFB800']);
  });
});
