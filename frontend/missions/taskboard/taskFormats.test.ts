import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import {
  dependencyNames,
  formatTaskAge,
  formatTaskElapsed,
  formatTaskTokens,
  isTaskBlocked,
  taskDependencyIds,
  taskStatusColor,
} from './taskFormats';

const now = Date.parse('2025-06-01T12:00:00.000Z');
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('the task texts', () => {
  it.each([
    [3725, '1h 2m'],
    [125, '2m 5s'],
    [45, '45s'],
    [0, '0s'],
    [-30, '0s'], // a clock ahead of ours
  ])('elapsed %is reads %s', (seconds, text) => {
    expect(formatTaskElapsed(ago(seconds), now)).toBe(text);
  });

  it.each([
    [59, 'just now'],
    [90 * 60, '1h ago'],
    [26 * 3600, '1d ago'],
    [8 * 86400, '8d ago'],
    [61, '1m ago'],
  ])('an age of %is reads %s', (seconds, text) => {
    expect(formatTaskAge(ago(seconds), now)).toBe(text);
  });
  it('an unreadable time reads as no time at all', () => {
    expect(formatTaskAge('yesterday', now)).toBe('just now');
    expect(formatTaskElapsed('', now)).toBe('0s');
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1_499, '1k'],
    [1_500, '2k'],
    [999_499, '999k'],
    [999_500, '1000k'],
    [1_000_000, '1.0M'],
    [2_345_678, '2.3M'],
  ])('%i tokens read %s', (count, text) => {
    expect(formatTaskTokens(count)).toBe(text);
  });

  it('colours statuses, unknown ones dim', () => {
    expect(taskStatusColor('verify_failed')).toBe(theme.error);
    expect(taskStatusColor('awaiting_review')).toBe(theme.warn);
    expect(taskStatusColor('compacted')).toBe(theme.textDim);
    expect(taskStatusColor('constructor')).toBe(theme.textDim);
  });
});

describe('what a task waits for', () => {
  const shown = new Map([
    ['task-aaaaaaaa1', { id: 'task-aaaaaaaa1', title: 'Write the schema', status: 'running' }],
    ['task-bbbbbbbb2', { id: 'task-bbbbbbbb2', title: 'Add the index', status: 'done' }],
    ['task-cccccccc3', { id: 'task-cccccccc3', title: 'Approve the copy', status: 'approved' }],
  ]);
  const listed = [...shown.values()];

  it.each<[string, string | null, string[], boolean, string]>([
    ['a JSON array with a listed and an unlisted id', '["task-aaaaaaaa1","task-zzzzzzzz9"]', ['task-aaaaaaaa1', 'task-zzzzzzzz9'], true, 'Write the schema, task-zzz'],
    ['a comma list without brackets', ' task-aaaaaaaa1 ,task-bbbbbbbb2', ['task-aaaaaaaa1', 'task-bbbbbbbb2'], true, ' task-aaaaaaaa1 ,task-bbbbbbbb2'],
    ['an empty array', '[]', [], false, ''],
    ['only an unlisted id', '["task-zzzzzzzz9"]', ['task-zzzzzzzz9'], false, 'task-zzz'],
    ['done and approved dependencies', '["task-bbbbbbbb2","task-cccccccc3"]', ['task-bbbbbbbb2', 'task-cccccccc3'], false, 'Add the index, Approve the copy'],
    ['nothing', null, [], false, ''],
  ])('%s', (_case, depends_on, ids, blocked, names) => {
    expect(taskDependencyIds({ depends_on })).toEqual(ids);
    expect(isTaskBlocked({ depends_on }, shown)).toBe(blocked);
    expect(dependencyNames({ depends_on }, listed)).toBe(names);
  });
});
