import { describe, expect, it } from 'vitest';
import { theme } from '../../../shell/theme';
import {
  decisionTypeColor,
  decisionTypeLabel,
  missionDurationListText,
  missionDurationViewerText,
  missionTokenTotal,
  replayTokenText,
} from './vaultFormat';

describe('vault figures', () => {
  it.each([
    [59_999, '59s', '59s'],
    [60_000, '1m0s', '60s'],
    [125_000, '2m5s', '125s'],
    [3_725_000, '62m5s', '3725s'],
    [undefined, '0s', '0s'],
  ])('a mission of %s ms reads %s in the list and %s in the viewer', (ms, list, viewer) => {
    expect(missionDurationListText(ms)).toBe(list);
    expect(missionDurationViewerText(ms)).toBe(viewer);
  });

  it.each([
    [999, 0, '999'],
    [600, 400, '1.0k'],
    [12_000, 345, '12.3k'],
    [undefined, undefined, '0'],
  ])('a mission of %s in and %s out tokens reads %s', (tokensIn, tokensOut, text) =>
    expect(missionTokenTotal({ tokensIn, tokensOut })).toBe(text));

  it.each([
    [400, 0, '0k tokens'],
    [1000, 500, '2k tokens'],
    [1499, 0, '1k tokens'],
  ])('a replay of %d in and %d out tokens reads %s', (tokensIn, tokensOut, text) =>
    expect(replayTokenText({ stage: 'implement', agent: 'claude', tokensIn, tokensOut })).toBe(text));

  it.each([
    ['task_start', 'start', '#34d399'],
    ['task_complete', 'complete', '#22c55e'],
    ['file_change', 'file', '#f59e0b'],
    ['implementation', 'implementation', theme.accent],
    ['deviation', 'deviation', theme.error],
    ['security', 'security', theme.warn],
    ['musing', 'musing', theme.textMuted],
    ['constructor', 'constructor', theme.textMuted],
  ])('a decision of type %s shows %s in %s', (type, label, color) => {
    expect(decisionTypeLabel(type)).toBe(label);
    expect(decisionTypeColor(type)).toBe(color);
  });
});
