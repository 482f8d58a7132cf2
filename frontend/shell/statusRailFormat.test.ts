import { describe, expect, it } from 'vitest';
import { adapterShortLabel, formatTimeToBuild, formatTokenCount, formatTokenTotal } from './statusRailFormat';

describe('status rail texts', () => {
  it.each([
    [59_999, '0m'],
    [60_000, '1m'],
    [45 * 60_000, '45m'],
    [3_599_999, '59m'],
    [3_600_000, '1h 0m'],
    [5_400_000, '1h 30m'],
    [26 * 3_600_000 + 5 * 60_000, '26h 5m'],
  ])('formatTimeToBuild(%i) is %s', (ms, text) => {
    expect(formatTimeToBuild(ms)).toBe(text);
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [1500, '2k'],
    [999_999, '1000k'],
    [1_000_000, '1.0M'],
    [1_500_000, '1.5M'],
    [12_340_000, '12.3M'],
  ])('formatTokenCount(%i) is %s', (n, text) => {
    expect(formatTokenCount(n)).toBe(text);
  });

  it.each([
    [0, '0'],
    [1000, '1000'],
    [1001, '1k'],
    [1500, '2k'],
    [2_500_000, '2500k'],
  ])('the token total %i reads %s, without a millions step', (total, text) => {
    expect(formatTokenTotal(total)).toBe(text);
  });

  it.each([
    ['claude', 'CL'],
    ['gemini', 'GM'],
    ['codex', 'CX'],
    ['myagent', 'MY'],
    ['x', 'X'],
    ['constructor', 'CO'],
  ])('adapterShortLabel(%s) is %s', (adapter, label) => {
    expect(adapterShortLabel(adapter)).toBe(label);
  });
});
