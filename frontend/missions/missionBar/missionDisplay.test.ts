import { describe, expect, it } from 'vitest';
import { estimateCost, formatAgo, formatElapsed, formatTokens } from './missionDisplay';

describe('the mission display texts', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [2100, '2.1k'],
    [999_999, '1000.0k'],
    [1_000_000, '1.0M'],
    [12_345_678, '12.3M'],
  ])('formatTokens(%d) is %s', (count, text) => expect(formatTokens(count)).toBe(text));

  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [60_000, '1m0s'],
    [125_000, '2m5s'],
    [3_723_000, '1h2m'],
  ])('formatElapsed(%d) is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it('says how long ago by the largest whole unit, and nothing for no time', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const ago = (ms: number) => new Date(now - ms).toISOString();
    expect(formatAgo(ago(8 * 86_400_000), now)).toBe('1w ago');
    expect(formatAgo(ago(3 * 86_400_000 + 5000), now)).toBe('3d ago');
    expect(formatAgo(ago(2 * 3_600_000), now)).toBe('2h ago');
    expect(formatAgo(ago(5 * 60_000), now)).toBe('5m ago');
    expect(formatAgo(ago(30_000), now)).toBe('just now');
    expect(formatAgo(ago(-3_600_000), now)).toBe('just now');
    expect(formatAgo('', now)).toBe('');
    expect(formatAgo('not a time', now)).toBe('');
  });

  it.each([
    ['claude', 10_000, 2000, '$0.06'],
    ['codex', 2000, 500, '$0.004'],
    ['gemini', 100, 50, '<$0.001'],
    ['someone-else', 10_000, 2000, '$0.06'],
    // The demo agent's estimated tokens cost nothing, not another agent's price.
    ['demo', 10_000, 2000, ''],
    ['constructor', 10_000, 2000, '$0.06'],
    ['claude', 0, 0, ''],
  ])('estimateCost(%s, %d, %d) is %s', (adapter, tokensIn, tokensOut, text) =>
    expect(estimateCost(adapter, tokensIn, tokensOut)).toBe(text),
  );
});
