import { describe, expect, it } from 'vitest';
import { formatRunDuration, formatSessionAgo, formatTokenCount, splitCodeBlocks } from './sessionFormat';

const now = Date.parse('2026-03-10T12:00:00.000Z');
const before = (ms: number) => new Date(now - ms).toISOString();
const second = 1000;
const minute = 60 * second;
const hour = 60 * minute;

describe('session texts', () => {
  it.each([
    [999, '999'],
    [1000, '1000'],
    [1001, '1k'],
    [1499, '1k'],
    [1500, '2k'],
    [999_999, '1000k'],
    [1_000_000, '1000k'],
    [1_000_001, '1.0M'],
    [2_540_000, '2.5M'],
  ])('formatTokenCount(%d) is %s', (count, expected) => {
    expect(formatTokenCount(count)).toBe(expected);
  });

  it.each([
    [10 * second, 'just now'],
    [11 * second, '11s ago'],
    [60 * second, '1 min ago'],
    [65 * minute, '1h 5m ago'],
    [24 * hour, 'yesterday'],
    [47 * hour, 'yesterday'],
    [48 * hour, '2 days ago'],
    [-5 * minute, 'just now'],
  ])('formatSessionAgo of %d ms ago is %s', (elapsed, expected) => {
    expect(formatSessionAgo(before(elapsed), now)).toBe(expected);
  });

  it.each<[string | null, string]>([
    [null, 'active'],
    ['', 'active'],
    [before(second + 0), ''],
    [new Date(now).toISOString(), '0s'],
    [new Date(now + 45 * second).toISOString(), '45s'],
    [new Date(now + 61 * second).toISOString(), '1m 1s'],
    [new Date(now + 3600 * second).toISOString(), '1h 0m'],
    [new Date(now + 2 * hour + 5 * minute).toISOString(), '2h 5m'],
  ])('formatRunDuration to %s is "%s"', (end, expected) => {
    expect(formatRunDuration(new Date(now).toISOString(), end)).toBe(expected);
  });
});

describe('splitCodeBlocks', () => {
  it('cuts fenced blocks out of the text, with or without a language', () => {
    expect(splitCodeBlocks('Before\n```ts\nconst a = 1;\n```\nbetween ```\nplain\n``` after')).toEqual([
      { kind: 'text', text: 'Before\n' },
      { kind: 'code', language: 'ts', code: 'const a = 1;\n' },
      { kind: 'text', text: '\nbetween ' },
      { kind: 'code', language: '', code: 'plain\n' },
      { kind: 'text', text: ' after' },
    ]);
  });

  it('keeps an unclosed fence and an empty text as plain text', () => {
    expect(splitCodeBlocks('open ```js\nno end')).toEqual([{ kind: 'text', text: 'open ```js\nno end' }]);
    expect(splitCodeBlocks('')).toEqual([{ kind: 'text', text: '' }]);
  });

  it('never makes markup of the text', () => {
    expect(splitCodeBlocks('```html\n<img src=x onerror=alert(1)>\n```')).toEqual([
      { kind: 'code', language: 'html', code: '<img src=x onerror=alert(1)>\n' },
    ]);
  });
});
