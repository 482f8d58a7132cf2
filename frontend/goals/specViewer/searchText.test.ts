import { describe, expect, it } from 'vitest';
import { countMatches, splitAroundMatches } from './searchText';

describe('searching a design document', () => {
  it.each([
    { text: 'axb a.b', search: 'a.b', count: 1 },
    { text: 'API api Api', search: 'Api', count: 3 },
    { text: 'aaaa', search: 'aa', count: 2 },
    { text: 'f(x) [1] $ ^ \\ | *', search: '(x) [1] $ ^ \\ | *', count: 1 },
    { text: 'nothing here', search: 'zebra', count: 0 },
    { text: 'anything', search: '', count: 0 },
  ])('"$search" in "$text": $count', ({ text, search, count }) => {
    expect(countMatches(text, search)).toBe(count);
    expect(splitAroundMatches(text, search).filter((piece) => piece.match)).toHaveLength(count);
  });

  it('keeps every character, the matches as pieces of their own in their own case', () => {
    expect(splitAroundMatches('The API and the api.', 'api')).toEqual([
      { piece: 'The ', match: false },
      { piece: 'API', match: true },
      { piece: ' and the ', match: false },
      { piece: 'api', match: true },
      { piece: '.', match: false },
    ]);
  });
});
