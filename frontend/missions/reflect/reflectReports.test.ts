import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import { confidenceBar, confidenceText, readReflectReport, reflectAgo } from './reflectReports';

const now = Date.parse('2026-03-10T12:00:00.000Z');
const before = (ms: number) => new Date(now - ms).toISOString();

describe('reflect texts', () => {
  it.each([
    [before(30_000), 'just now'],
    [before(5 * 60_000), '5m ago'],
    [before(3 * 3_600_000), '3h ago'],
    [before(49 * 3_600_000), '2d ago'],
    [new Date(now + 60_000).toISOString(), 'just now'],
    ['', ''],
    ['not a time', ''],
  ])('createdAt %s reads "%s"', (time, expected) => {
    expect(reflectAgo(time, now)).toBe(expected);
  });

  it.each([
    [0.7, '70%', 70, theme.success],
    [0.4, '40%', 40, theme.warn],
    [0.39, '39%', 39, theme.textDim],
    [1.2, '120%', 100, theme.success],
    [-0.25, '-25%', 0, theme.textDim],
  ])('confidence %d reads %s with a bar of %d%%', (confidence, label, width, color) => {
    expect(confidenceText(confidence)).toBe(label);
    const bar = confidenceBar(confidence);
    expect(bar.width).toBeCloseTo(width);
    expect(bar.color).toBe(color);
  });

  it('reads categories in key order, a missing object as none and a value that is no list as a bare heading', () => {
    const report = readReflectReport({ id: 'r', report: { categories: { implement: [{ summary: 'a', confidence: 0.5 }], odd: 'x' } } });
    expect(report?.categories).toEqual([
      ['implement', [{ summary: 'a', confidence: 0.5, detail: undefined }]],
      ['odd', null],
    ]);
    expect(readReflectReport({ id: 'r' })?.categories).toEqual([]);
  });
});
