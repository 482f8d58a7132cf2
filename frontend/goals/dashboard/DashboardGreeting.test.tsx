import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DashboardGreeting } from './DashboardGreeting';
import { chooseGreeting, dayOfYear, greetingRows, timeOfDayAt } from './greetingChoice';
import { greetingStyleId } from './greetingStyles';

// Local times: the pick reads the local clock and the local calendar.
const at = (month: number, day: number, hour: number, minute = 0) => new Date(2026, month - 1, day, hour, minute);

describe('choosing the greeting', () => {
  it.each([
    ['04:59', 4, 'evening'],
    ['05:00', 5, 'morning'],
    ['11:59', 11, 'morning'],
    ['12:00', 12, 'afternoon'],
    ['17:59', 17, 'afternoon'],
    ['18:00', 18, 'evening'],
  ])('%s is %s', (_time, hour, timeOfDay) => {
    expect(timeOfDayAt(hour)).toBe(timeOfDay);
  });

  it.each([
    ['1 January, morning', at(1, 1, 9), 'Time to build'],
    ['1 January, afternoon', at(1, 1, 14), 'Launch sequence initiated'],
    ['1 January, evening', at(1, 1, 21), 'Launch sequence initiated'],
    ['12 January, morning', at(1, 12, 9), 'Rise and ship'],
    ['day 8, morning', at(1, 8, 5), 'Good morning'],
    ['day 7, afternoon', at(1, 7, 12), 'Good afternoon'],
    ['day 7, evening', at(1, 7, 4, 59), 'Good evening'],
  ])('%s: "%s"', (_when, now, text) => {
    expect(chooseGreeting(now).text).toBe(text);
  });

  it('counts the days of the year from 1 January to 31 December', () => {
    expect(dayOfYear(at(1, 1, 0))).toBe(1);
    expect(dayOfYear(at(12, 31, 23, 59))).toBe(365);
    expect(dayOfYear(new Date(2028, 11, 31, 12))).toBe(366);
  });

  it('offers twelve rows in the morning and eleven in the afternoon and evening', () => {
    const texts = (hour: number) =>
      new Set(Array.from({ length: 14 }, (_unused, day) => chooseGreeting(at(2, day + 1, hour)).text));
    expect(texts(8).size).toBe(12);
    expect(texts(13).size).toBe(11);
    expect(texts(22).size).toBe(11);
    expect(greetingRows).toHaveLength(14);
  });
});

describe('DashboardGreeting', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.getElementById(greetingStyleId)?.remove();
  });

  it('adds its keyframes once, however many greetings mount', () => {
    render(<DashboardGreeting userName="Ada" />).unmount();
    render(<DashboardGreeting userName="Ada" />);
    const styles = document.head.querySelectorAll(`style#${greetingStyleId}`);
    expect(styles).toHaveLength(1);
    expect(styles[0]!.textContent).toContain('@keyframes kestrune-node-pulse');
  });

  it('shows the name after a comma, and the text alone without one', () => {
    vi.useFakeTimers({ now: at(1, 12, 9), toFake: ['Date'] });
    const view = render(<DashboardGreeting userName="Ada" />);
    expect(screen.getByText('Rise and ship, Ada')).toBeInTheDocument();
    expect(view.container.querySelector('svg')).toHaveAttribute('data-illustration', 'boat');
    view.rerender(<DashboardGreeting userName="" />);
    expect(screen.getByText('Rise and ship')).toBeInTheDocument();
    expect(screen.queryByText(/,/)).toBeNull();
  });

  it('keeps its choice while mounted, even across a bound of the time of day', () => {
    vi.useFakeTimers({ now: at(1, 12, 11, 59), toFake: ['Date'] });
    const view = render(<DashboardGreeting />);
    vi.setSystemTime(at(1, 12, 12, 1));
    view.rerender(<DashboardGreeting userName="Ada" />);
    expect(screen.getByText('Rise and ship, Ada')).toBeInTheDocument();
  });
});
