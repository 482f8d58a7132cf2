import { describe, expect, it } from 'vitest';
import {
  formatPaperAge,
  implementationProgress,
  paperActions,
  paperMatchesQuery,
  parsePaperContributions,
} from './paperFormat';

describe('formatPaperAge', () => {
  const now = Date.parse('2026-12-10T12:00:00Z');
  const day = 86_400_000;
  it.each([
    [45 * day, '1mo ago'],
    [30 * day, '30d ago'],
    [61 * day, '2mo ago'],
    [59_000, 'just now'],
    [3 * 3_600_000, '3h ago'],
    [2 * 60_000, '2m ago'],
    [-day, 'just now'],
  ])('%d ms ago reads %s', (ago, text) => expect(formatPaperAge(new Date(now - ago).toISOString(), now)).toBe(text));
});

describe('parsePaperContributions', () => {
  it.each([
    ['{"title":"not a list"}', 0],
    ['not JSON', 0],
    ['', 0],
    [null, 0],
    ['[{"title":"One"},{"title":"Two"}]', 2],
  ])('%s gives %d contributions', (text, count) =>
    expect(parsePaperContributions({ key_contributions_json: text })).toHaveLength(count));
});

describe('paperMatchesQuery', () => {
  const paper = (title: string) => ({ title, authors: null, abstract: undefined });
  it.each([
    ['Neural nets', ' nets', true],
    ['nets of neurons', ' nets', false],
    ['Anything', '   ', true],
    ['Neural Nets', 'NETS', true],
    ['Graphs', 'nets', false],
  ])('%s against %j: %s', (title, query, matches) => expect(paperMatchesQuery(paper(title), query)).toBe(matches));

  it('looks in the authors and the abstract too', () => {
    expect(paperMatchesQuery({ title: null, authors: 'Ada Lovelace', abstract: null }, 'lovelace')).toBe(true);
    expect(paperMatchesQuery({ title: null, authors: null, abstract: 'On engines' }, 'engine')).toBe(true);
  });
});

describe('paper actions', () => {
  it.each([
    ['pending', ['Analyze', 'Archive']],
    ['analyzing', ['Analyze', 'Archive']],
    ['analyzed', ['Create Plan', 'Archive']],
    ['planned', ['Re-analyze', 'Archive']],
    ['implementing', ['Re-analyze', 'Archive']],
    ['done', ['Archive']],
    ['error', ['Archive']],
    ['archived', []],
  ])('a %s paper offers %j', (status, labels) =>
    expect(paperActions(status).map((action) => action.label)).toEqual(labels));
});

describe('implementation progress', () => {
  it.each([
    [['done', 'running'], 1, 50],
    [['completed', 'done'], 2, 100],
    [['pending', 'failed', 'done'], 1, 33],
    [[], 0, 0],
  ])('goals %j: %d complete, %d %%', (statuses, complete, percent) =>
    expect(implementationProgress(statuses.map((status, index) => ({ id: `g${index}`, title: 'G', status })))).toEqual({
      complete,
      percent,
    }));
});
