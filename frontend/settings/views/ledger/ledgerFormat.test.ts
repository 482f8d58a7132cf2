import { describe, expect, it } from 'vitest';
import { barValueText, formatRatio, formatStageDuration, formatTokenCount, rangeSince } from './ledgerFormat';

describe('ledger formatting', () => {
  it.each([
    [999, '999'],
    [1_000, '1000'],
    [1_001, '1k'],
    [1_500, '2k'],
    [999_999, '1000k'],
    [1_000_000, '1000k'],
    [2_500_000, '2.5M'],
  ])('formatTokenCount(%d) is %s', (count, text) => expect(formatTokenCount(count)).toBe(text));

  it.each([
    [59_499, '59s'],
    [59_500, '60s'],
    [90_000, '2m'],
    [3_599_999, '60m'],
    [3_600_000, '1.0h'],
  ])('formatStageDuration(%d) is %s', (milliseconds, text) => expect(formatStageDuration(milliseconds)).toBe(text));

  it.each([
    [0.004, '0%'],
    [0.005, '1%'],
    [1.25, '125%'],
  ])('formatRatio(%d) is %s', (ratio, text) => expect(formatRatio(ratio)).toBe(text));

  it('writes a bar’s own value in thousands without millions', () => {
    expect(barValueText(2_500_000)).toBe('2500k');
    expect(barValueText(1_000)).toBe('1000');
  });

  it('takes each period back from the clock as an encoded UTC time', () => {
    const now = Date.UTC(2025, 5, 30, 12, 0, 0, 250);
    expect(rangeSince('1d', now)).toBe('2025-06-29T12%3A00%3A00.250Z');
    expect(rangeSince('7d', now)).toBe('2025-06-23T12%3A00%3A00.250Z');
    expect(rangeSince('30d', now)).toBe('2025-05-31T12%3A00%3A00.250Z');
  });
});
