// How a goal and its design documents read on a goal card: the stage line, the status dot, the six stage
// pips, the role and status colours of document rows, and which goals each filter tab shows.
import { goalProgressSequence, progressPlace } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';

/** Where a goal's progress stands, statuses and stages mixed. */
export const goalStageOrder: readonly string[] = goalProgressSequence;

const statusLabels: Readonly<Record<string, string>> = {
  done: 'Complete',
  failed: 'Failed',
  cancelled: 'Cancelled',
  paused: 'Paused',
  archived: 'Archived',
};

const stageLabels: Readonly<Record<string, string>> = {
  decomposing: 'Writing spec',
  spec: 'Spec generation',
  test_spec: 'Test spec',
  security_spec: 'Security analysis',
  implement: 'Implementation',
  frontend: 'Frontend',
  verify: 'Verification',
  spec_review: 'Specs awaiting review',
  review: 'Awaiting review',
  merge: 'Merging',
  post_build_audit: 'Security + Quality audit',
};

export function goalStageLabel(stage: string | null | undefined, status: string): string {
  const byStatus = statusLabels[status];
  if (byStatus) return byStatus;
  if (stage) return stageLabels[stage] ?? stage;
  return status === 'pending' ? 'Queued' : 'Starting';
}

export function goalStatusColor(status: string): string {
  switch (status) {
    case 'done':
      return theme.success;
    case 'failed':
      return theme.error;
    case 'paused':
      return theme.warn;
    case 'running':
    case 'decomposing':
      return theme.running;
    default:
      return theme.textDim;
  }
}

export const stagePips = [
  { name: 'spec', color: '#7C6CFF' },
  { name: 'test', color: '#10B981' },
  { name: 'security', color: '#F59E0B' },
  { name: 'impl', color: '#A855F7' },
  { name: 'fe', color: '#3B82F6' },
  { name: 'verify', color: '#14B8A6' },
] as const;

export type PipState = 'full' | 'dim' | 'unlit';

/** The six pips in order; a goal whose stage (or status) is not on the order lights none. */
export function stagePipStates(stage: string | null | undefined, status: string): PipState[] {
  const place = goalStageOrder.indexOf(progressPlace(stage || status));
  return stagePips.map((_pip, index) => {
    if (status === 'done' || place > index + 4) return 'full';
    if (place >= index + 2 && place <= index + 4) return 'dim';
    return 'unlit';
  });
}

const roleColors: Readonly<Record<string, string>> = {
  spec: '#7C6CFF',
  test_spec: '#10B981',
  security_spec: '#F59E0B',
  implement: '#A855F7',
  frontend: '#3B82F6',
  verify: '#14B8A6',
  review: '#EF4444',
  post_build_audit: '#06B6D4',
};

export function specRoleColor(role: string): string {
  return roleColors[role] ?? theme.textDim;
}

const specStatusColors: Readonly<Record<string, string>> = {
  approved: theme.success,
  draft: theme.running,
  pending_review: theme.accent,
  failed: theme.error,
};

/** The colour of a design document's status chip; null for the neutral chip on a transparent ground. */
export function specStatusColor(status: string): string | null {
  return specStatusColors[status] ?? null;
}

export type GoalFilter = 'active' | 'completed' | 'all';
export const goalFilters: readonly GoalFilter[] = ['active', 'completed', 'all'];

export function isShownUnder(filter: GoalFilter, status: string): boolean {
  if (filter === 'active') return status !== 'done' && status !== 'archived' && status !== 'cancelled';
  if (filter === 'completed') return status === 'done' || status === 'cancelled';
  return true;
}

/** What a card offers for its goal's status. */
export function goalActions(status: string) {
  const active = !['done', 'cancelled', 'failed', 'archived', 'paused'].includes(status);
  const paused = status === 'paused';
  return {
    active,
    canPause: active,
    canResume: paused,
    canCancel: active || paused,
    canDelete: ['cancelled', 'done', 'failed', 'archived'].includes(status),
    canPreview: status === 'done' || status === 'approved',
  };
}
