import { describe, expect, it } from 'vitest';
import { theme } from '../../../shell/theme';
import { canPromote, type Plan, planDoneCount, planProgress, stepButtons, timeAgo } from './planFormat';

const plan = (...statuses: string[]): Plan => ({
  id: 'plan-1',
  title: 'Plan',
  status: 'active',
  created_at: '2026-12-01T00:00:00Z',
  steps: statuses.map((status, index) => ({ id: `s${index}`, step_order: index + 1, title: `Step ${index}`, status })),
});

describe('plan progress', () => {
  it.each([
    [['completed', 'skipped', 'pending', 'pending'], 2, 50],
    [['completed', 'pending', 'failed'], 1, 33],
    [['completed', 'completed', 'skipped'], 3, 100],
    [[], 0, 0],
  ])('steps %j give %d done and %d %%', (statuses, done, percent) => {
    expect(planDoneCount(plan(...statuses))).toBe(done);
    expect(planProgress(plan(...statuses))).toBe(percent);
  });

  it('counts a plan without its steps field as having none', () => {
    expect(planProgress({ id: 'p', title: 'P', status: 'active', created_at: '' })).toBe(0);
  });
});

describe('timeAgo', () => {
  const now = Date.parse('2026-12-10T12:00:00Z');
  it.each([
    [90 * 60_000, '1h ago'],
    [30_000, 'just now'],
    [(2 * 24 + 5) * 3_600_000, '2d ago'],
    [5 * 60_000, '5m ago'],
    [-60_000, 'just now'],
  ])('%d ms ago reads %s', (ago, text) => expect(timeAgo(new Date(now - ago).toISOString(), now)).toBe(text));

  it('reads an unreadable time as just now', () => expect(timeAgo('not a time', now)).toBe('just now'));
});

describe('step buttons', () => {
  it.each([
    ['pending', [['Start', 'in_progress', 'Mark as in progress'], ['Skip', 'skipped', 'Skip this step']]],
    ['in_progress', [['Done', 'completed', 'Mark as completed'], ['Fail', 'failed', 'Mark as failed']]],
    ['failed', [['Retry', 'pending', 'Reset to pending']]],
    ['completed', []],
    ['skipped', []],
  ])('a %s step offers %j', (status, buttons) =>
    expect(stepButtons(status).map((button) => [button.label, button.status, button.tooltip])).toEqual(buttons));

  it('colours done in success and fail in error', () => {
    expect(stepButtons('in_progress').map((button) => button.color)).toEqual([theme.success, theme.error]);
  });

  it.each([
    ['pending', null, true],
    ['failed', null, true],
    ['completed', null, false],
    ['skipped', null, false],
    ['in_progress', 'goal-1', false],
  ])('a %s step with goal %s may be promoted: %s', (status, goal, expected) =>
    expect(canPromote({ id: 's', step_order: 1, title: 'S', status, promoted_to_goal_id: goal })).toBe(expected));
});
