import { expect, it } from 'vitest';
import { pathSegment } from './apiPath';

it.each([
  ['goal-1', 'goal-1'],
  ['src/main.ts', 'src%2Fmain.ts'],
  ['a b?c#d', 'a%20b%3Fc%23d'],
  ['..', '%2E%2E'],
  ['.', '%2E'],
  ['.env', '.env'],
  ['naïve', 'na%C3%AFve'],
])('puts %j into one path segment as %j', (value, segment) => {
  expect(pathSegment(value)).toBe(segment);
});
