import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import { goalActions, goalStageLabel, goalStageOrder, goalStatusColor, isShownUnder, stagePipStates } from './goalDisplay';

const F = 'full';
const D = 'dim';
const U = 'unlit';

describe('a goal card reads its goal', () => {
  it.each([
    { stage: 'pending', status: 'pending', label: 'pending', color: theme.textDim, pips: [U, U, U, U, U, U] },
    { stage: undefined, status: 'pending', label: 'Queued', color: theme.textDim, pips: [U, U, U, U, U, U] },
    { stage: 'decomposing', status: 'decomposing', label: 'Writing spec', color: theme.running, pips: [U, U, U, U, U, U] },
    { stage: 'spec', status: 'running', label: 'Spec generation', color: theme.running, pips: [D, U, U, U, U, U] },
    { stage: 'test_spec', status: 'running', label: 'Test spec', color: theme.running, pips: [D, D, U, U, U, U] },
    { stage: 'security_spec', status: 'running', label: 'Security analysis', color: theme.running, pips: [D, D, D, U, U, U] },
    { stage: 'implement', status: 'running', label: 'Implementation', color: theme.running, pips: [F, D, D, D, U, U] },
    { stage: 'frontend', status: 'running', label: 'Frontend', color: theme.running, pips: [F, F, D, D, D, U] },
    { stage: 'verify', status: 'running', label: 'Verification', color: theme.running, pips: [F, F, F, D, D, D] },
    { stage: 'spec_review', status: 'pending_review', label: 'Specs awaiting review', color: theme.textDim, pips: [D, D, D, U, U, U] },
    { stage: 'review', status: 'pending_review', label: 'Awaiting review', color: theme.textDim, pips: [F, F, F, F, D, D] },
    { stage: 'merge', status: 'failed', label: 'Failed', color: theme.error, pips: [F, F, F, F, D, D] },
    { stage: 'post_build_audit', status: 'running', label: 'Security + Quality audit', color: theme.running, pips: [F, F, F, F, F, D] },
    { stage: 'done', status: 'running', label: 'done', color: theme.running, pips: [F, F, F, F, F, F] },
    { stage: undefined, status: 'running', label: 'Starting', color: theme.running, pips: [U, U, U, U, U, U] },
    { stage: 'polishing', status: 'running', label: 'polishing', color: theme.running, pips: [U, U, U, U, U, U] },
    { stage: undefined, status: 'done', label: 'Complete', color: theme.success, pips: [F, F, F, F, F, F] },
    { stage: 'spec', status: 'done', label: 'Complete', color: theme.success, pips: [F, F, F, F, F, F] },
    { stage: 'frontend', status: 'failed', label: 'Failed', color: theme.error, pips: [F, F, D, D, D, U] },
    { stage: 'implement', status: 'paused', label: 'Paused', color: theme.warn, pips: [F, D, D, D, U, U] },
    { stage: undefined, status: 'cancelled', label: 'Cancelled', color: theme.textDim, pips: [U, U, U, U, U, U] },
    { stage: 'verify', status: 'archived', label: 'Archived', color: theme.textDim, pips: [F, F, F, D, D, D] },
  ])('stage $stage, status $status: "$label"', ({ stage, status, label, color, pips }) => {
    expect(goalStageLabel(stage, status)).toBe(label);
    expect(goalStatusColor(status)).toBe(color);
    expect(stagePipStates(stage, status)).toEqual(pips);
  });

  it('orders the eleven positions from pending to done', () => {
    expect(goalStageOrder).toHaveLength(11);
    expect([goalStageOrder[0], goalStageOrder[2], goalStageOrder[10]]).toEqual(['pending', 'spec', 'done']);
  });
});

describe('filters and actions', () => {
  const statuses = ['pending', 'running', 'paused', 'failed', 'approved', 'done', 'cancelled', 'archived'];

  it.each([
    { filter: 'active', shown: ['pending', 'running', 'paused', 'failed', 'approved'] },
    { filter: 'completed', shown: ['done', 'cancelled'] },
    { filter: 'all', shown: statuses },
  ] as const)('"$filter" shows $shown', ({ filter, shown }) => {
    expect(statuses.filter((status) => isShownUnder(filter, status))).toEqual(shown);
  });

  it.each([
    { status: 'running', offered: ['pause', 'cancel'] },
    { status: 'pending', offered: ['pause', 'cancel'] },
    { status: 'approved', offered: ['pause', 'cancel', 'preview'] },
    { status: 'paused', offered: ['resume', 'cancel'] },
    { status: 'failed', offered: ['delete'] },
    { status: 'done', offered: ['delete', 'preview'] },
    { status: 'cancelled', offered: ['delete'] },
  ])('a $status goal offers $offered', ({ status, offered }) => {
    const actions = goalActions(status);
    const names = (
      [
        ['pause', actions.canPause],
        ['resume', actions.canResume],
        ['cancel', actions.canCancel],
        ['delete', actions.canDelete],
        ['preview', actions.canPreview],
      ] as const
    )
      .filter(([, offeredHere]) => offeredHere)
      .map(([name]) => name);
    expect(names).toEqual(offered);
  });
});
