import { describe, expect, it } from 'vitest';
import type { ChecklistItem, FileReviewMark, TeamAssignment } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import {
  approveHeldBack,
  deadlineText,
  diffKeyAction,
  insertIndent,
  nextChecklistState,
  reviewTierLabel,
  riskGroups,
  teamQueueView,
  tierInForce,
  warnsOfShortReview,
} from './reviewRules';

const items = (...states: ChecklistItem['state'][]): ChecklistItem[] => states.map((state, at) => ({ text: `item ${at}`, state }));

describe('the approve gate', () => {
  it.each<[string, unknown, string | undefined, ChecklistItem[], boolean]>([
    ['a blocking review with an unchecked item', undefined, 'block', items('verified', 'unchecked'), true],
    ['a blocking review with an empty checklist', undefined, 'block', [], false],
    ['a flagged item counts as resolved', undefined, 'block', items('flagged', 'not_applicable', 'verified'), false],
    ["the task's notify tier wins over the item's block", 'notify', 'block', items('unchecked'), false],
    ["the task's block tier wins over the item's auto", 'block', 'auto', items('unchecked'), true],
    ['an empty task tier leaves the item\'s', '', 'block', items('unchecked'), true],
  ])('%s', (_name, taskTier, itemTier, checklist, held) => {
    expect(approveHeldBack(tierInForce(taskTier, itemTier), checklist)).toBe(held);
  });

  const start = 1_000_000;
  it.each<[string, Partial<Parameters<typeof warnsOfShortReview>[0]>, boolean]>([
    ['4 items after 10 s warn', {}, true],
    ['4 items after 30 s approve', { now: start + 30_000 }, false],
    ['3 items approve at once', { checklistLength: 3 }, false],
    ['a second click with the warning shown approves', { warningShown: true }, false],
    ['a notify tier never warns', { tier: 'notify' }, false],
    ['no running timer never warns', { startedAt: null }, false],
  ])('short review: %s', (_name, change, warns) => {
    expect(warnsOfShortReview({ tier: 'block', startedAt: start, now: start + 10_000, checklistLength: 4, warningShown: false, ...change })).toBe(warns);
  });

  it.each([
    ['auto', 'Auto-approve eligible', theme.success],
    ['notify', 'Notification', theme.warn],
    ['block', 'Blocking review', theme.error],
    ['custom', 'custom', theme.textMuted],
  ])('tier %s reads %s', (tier, text, color) => {
    expect(reviewTierLabel(tier)).toEqual({ text, color });
  });
});

describe('the checklist cycle', () => {
  it('runs verified, not_applicable, flagged and back; an unknown state starts over', () => {
    const seen: string[] = [];
    let state = 'unchecked';
    for (let click = 0; click < 4; click++) seen.push((state = nextChecklistState(state)));
    expect(seen).toEqual(['verified', 'not_applicable', 'flagged', 'unchecked']);
    expect(nextChecklistState('bogus')).toBe('unchecked');
  });
});

describe('the diff keys over five marks', () => {
  const marks: FileReviewMark[] = ['a', 'b', 'c', 'd', 'e'].map((path) => ({ path, status: 'not_viewed' }));
  it.each<[string, string | null, ReturnType<typeof diffKeyAction>]>([
    ['j', 'c', { select: 'd' }],
    ['k', 'c', { select: 'b' }],
    ['j', 'e', null],
    ['k', 'a', null],
    ['j', null, { select: 'a' }],
    ['k', null, null],
    ['j', 'not-marked', { select: 'a' }],
    ['k', 'not-marked', null],
    ['x', null, null],
    ['J', 'c', null],
  ])('%s with %s selected', (key, selected, action) => {
    expect(diffKeyAction(key, marks, selected)).toEqual(action);
  });

  it('x cycles a mark viewed, flagged, not_viewed', () => {
    const cycle: string[] = [];
    let current = marks;
    for (let press = 0; press < 3; press++) {
      const action = diffKeyAction('x', current, 'b');
      if (!action || !('mark' in action)) throw new Error('x gave no mark');
      cycle.push(action.mark.status);
      current = current.map((mark) => (mark.path === 'b' ? { ...mark, status: action.mark.status } : mark));
    }
    expect(cycle).toEqual(['viewed', 'flagged', 'not_viewed']);
  });
});

describe('Tab in the editor', () => {
  it('replaces the selection with two spaces and puts the caret after them', () => {
    expect(insertIndent('abcd', 1, 3)).toEqual({ text: 'a  d', caret: 3 });
    expect(insertIndent('abcd', 0, 0)).toEqual({ text: '  abcd', caret: 2 });
  });
});

describe('risk groups', () => {
  it('keeps the high-medium-low order, only groups with entries, and "critical" in none', () => {
    const groups = riskGroups([
      { path: 'a.ts', risk: 'low', reason: '' },
      { path: 'b.ts', risk: 'critical' as never, reason: '' },
      { path: 'c.ts', risk: 'high', reason: '' },
      { path: 'd.ts', risk: 'low', reason: '' },
    ]);
    expect(groups.map((group) => [group.label, group.files.map((file) => file.path)])).toEqual([
      ['High risk', ['c.ts']],
      ['Low risk', ['a.ts', 'd.ts']],
    ]);
  });
});

describe('deadline texts', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  it.each<[string | null | undefined, ReturnType<typeof deadlineText>]>([
    ['2026-12-16T13:30:00Z', { text: '1h 30m remaining', overdue: false }],
    ['2026-12-16T12:00:30Z', { text: '0m remaining', overdue: false }],
    ['2026-12-16T12:00:00Z', { text: 'Overdue', overdue: true }],
    ['2026-12-16T11:00:00Z', { text: 'Overdue', overdue: true }],
    ['not a time', null],
    ['', null],
    [null, null],
  ])('%s', (deadline, expected) => {
    expect(deadlineText(deadline, now)).toEqual(expected);
  });
});

describe('team queue filters', () => {
  const entry = (id: string, assigneeUserId: string | null, status: string): TeamAssignment => ({
    id,
    adapter: 'claude',
    title: id,
    assigneeUserId,
    status,
    priority: 'normal',
    kestruneerIdentity: 'ci',
    orgTaskId: `task-${id}`,
  });
  const queue = [
    entry('1', 'me', 'pending'),
    entry('2', 'bob', 'in_progress'),
    entry('3', 'me', 'completed'),
    entry('4', null, 'pending'),
    entry('5', null, 'pending'),
  ];
  const isMine = (assignee: string | null) => assignee === 'me';
  it.each<['mine' | 'all' | 'unassigned', string[], number]>([
    ['mine', ['1', '3'], 3],
    ['unassigned', ['4', '5'], 3],
    ['all', ['1', '2', '3', '4', '5'], 0],
  ])('%s shows %j and hides %i; the pending badge counts every open assigned one', (filter, ids, hidden) => {
    const view = teamQueueView(queue, filter, isMine);
    expect(view.rows.map((row) => row.id)).toEqual(ids);
    expect(view.hidden).toBe(hidden);
    expect(view.pending).toBe(2);
  });
});
