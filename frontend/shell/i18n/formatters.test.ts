import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { localeFormatters } from './formatters';

const now = new Date('2026-03-10T12:00:00Z').getTime();
const second = 1000;
const day = 86_400_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(now);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('formatters', () => {
  const english = localeFormatters('en');

  it.each<[string, Date | number | string, string]>([
    ['30 seconds ago', now - 30 * second, '30 seconds ago'],
    ['90 seconds ago', now - 90 * second, '1 minute ago'],
    // Halves go up: +1.5 minutes reads 2, -1.5 reads 1.
    ['90 seconds ahead', now + 90 * second, 'in 2 minutes'],
    ['the present', now, 'now'],
    ['a day ago', now - day, 'yesterday'],
    ['6.5 days ago', now - 6.5 * day, '6 days ago'],
    ['8 days ago', now - 8 * day, 'last week'],
    ['40 days ahead', now + 40 * day, 'next month'],
    ['400 days ago, as a date text', new Date(now - 400 * day).toISOString(), 'last year'],
    ['a text that is no date', 'soon', 'soon'],
  ])('relative time of %s', (_case, value, expected) => {
    expect(english.formatRelativeTime(value)).toBe(expected);
  });

  it.each<[number, string | undefined, string]>([
    [0.256, 'percent', '26%'],
    [1234567, 'compact', '1.2M'],
    [1200, 'compact', '1.2K'],
    [1234567.5, undefined, '1,234,567.5'],
    [1234567.5, 'currency', '1,234,567.5'],
  ])('number %d in style %s', (value, style, expected) => {
    expect(english.formatNumber(value, style)).toBe(expected);
  });

  it('formats dates and times by style, and hands back what is no date', () => {
    const moment = new Date(2026, 0, 5, 14, 7, 9);
    expect(english.formatDate(moment)).toBe('Jan 5, 2026');
    expect(english.formatDate(moment.getTime(), 'short')).toBe('1/5/26');
    expect(english.formatDate(moment, 'long')).toBe('January 5, 2026');
    expect(english.formatDate(moment, 'other')).toBe('1/5/2026');
    expect(english.formatTime(moment)).toBe('2:07 PM');
    expect(english.formatTime(moment, 'medium')).toBe('2:07:09 PM');
    expect(english.formatDate('not a date')).toBe('not a date');
    expect(english.formatTime(Number.NaN)).toBe('NaN');
    expect(localeFormatters('de').formatDate(moment, 'long')).toBe('5. Januar 2026');
  });
});
