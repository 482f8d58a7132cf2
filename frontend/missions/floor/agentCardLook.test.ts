import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import { contextBarLook, defaultContextTokens, elapsedText, runElapsedText, shortTokenCount } from './agentCardLook';

describe('the agent card texts', () => {
  it.each([
    [1000, '1000'],
    [1001, '1k'],
    [1499, '1k'],
    [1500, '2k'],
    [25_400, '25k'],
  ])('%i tokens read %s', (total, text) => {
    expect(shortTokenCount(total)).toBe(text);
  });

  it.each([
    [59, '59s'],
    [61, '1m1s'],
    [192, '3m12s'],
    [3601, '1h0m'],
  ])('%i seconds read %s', (seconds, text) => {
    const start = Date.UTC(2026, 0, 1);
    expect(elapsedText(new Date(start).toISOString(), start + seconds * 1000 + 400)).toBe(text);
  });

  it.each([
    ['a running run counts to now', undefined, '7m52s'],
    ['a finished run counts to its end', '2026-01-01T00:00:02Z', '2s'],
    ['an unreadable end counts to now', 'soon', '7m52s'],
  ])('%s', (_name, finishedAt, text) => {
    const startedAt = '2026-01-01T00:00:00Z';
    expect(runElapsedText({ startedAt, finishedAt }, Date.parse(startedAt) + 472_000)).toBe(text);
  });

  it.each([
    ['exactly 65 %', 130_000, 65, '#6C63FF'],
    ['just above 65 %', 130_001, 65.0005, theme.warn],
    ['just above 85 %', 170_001, 85.0005, theme.error],
    ['over the limit', 250_000, 100, theme.error],
  ])('the context bar at %s', (_name, tokens, percent, color) => {
    const look = contextBarLook(tokens, defaultContextTokens, '#6C63FF');
    expect(look.percent).toBeCloseTo(percent, 4);
    expect(look.color).toBe(color);
  });
});
