// Plans and their steps: the records, their colours and labels, progress and age.
import { theme } from '../../../shell/theme';

export type StepStatus = 'pending' | 'in_progress' | 'completed' | 'failed' | 'skipped';

export interface PlanStep {
  id: string;
  step_order: number;
  title: string;
  description?: string | null;
  status: StepStatus | string;
  promoted_to_goal_id?: string | null;
}

export interface Plan {
  id: string;
  title: string;
  status: string;
  created_at: string;
  steps?: PlanStep[];
}

export const planStatusColors: Readonly<Record<string, string>> = {
  active: theme.accent,
  executing: theme.running,
  completed: theme.success,
  failed: theme.error,
  archived: theme.textDim,
};

export const stepStatusLabels: Readonly<Record<string, string>> = {
  pending: 'Pending',
  in_progress: 'In Progress',
  completed: 'Completed',
  failed: 'Failed',
  skipped: 'Skipped',
};

export const stepStatusColors: Readonly<Record<string, string>> = {
  pending: theme.textDim,
  in_progress: theme.running,
  completed: theme.success,
  failed: theme.error,
  skipped: theme.textFaint,
};

export const planFilters = ['all', 'active', 'executing', 'completed', 'archived'] as const;
export type PlanFilter = (typeof planFilters)[number];

const lookUp = (table: Readonly<Record<string, string>>, key: string, fallback: string): string =>
  Object.hasOwn(table, key) ? table[key]! : fallback;

export const planStatusColor = (status: string): string => lookUp(planStatusColors, status, theme.textDim);
export const stepStatusLabel = (status: string): string => lookUp(stepStatusLabels, status, status);
export const stepStatusColor = (status: string): string => lookUp(stepStatusColors, status, theme.textDim);

export interface StepButton {
  label: string;
  status: StepStatus;
  tooltip: string;
  color: string;
}

/** The status buttons a step of `status` offers, in order. */
export function stepButtons(status: string): StepButton[] {
  switch (status) {
    case 'pending':
      return [
        { label: 'Start', status: 'in_progress', tooltip: 'Mark as in progress', color: theme.text },
        { label: 'Skip', status: 'skipped', tooltip: 'Skip this step', color: theme.textDim },
      ];
    case 'in_progress':
      return [
        { label: 'Done', status: 'completed', tooltip: 'Mark as completed', color: theme.success },
        { label: 'Fail', status: 'failed', tooltip: 'Mark as failed', color: theme.error },
      ];
    case 'failed':
      return [{ label: 'Retry', status: 'pending', tooltip: 'Reset to pending', color: theme.text }];
    default:
      return [];
  }
}

/** Whether a step may still become a goal. */
export function canPromote(step: PlanStep): boolean {
  return !step.promoted_to_goal_id && step.status !== 'completed' && step.status !== 'skipped';
}

export function planSteps(plan: Plan): PlanStep[] {
  return Array.isArray(plan.steps) ? plan.steps : [];
}

export function planDoneCount(plan: Plan): number {
  return planSteps(plan).filter((step) => step.status === 'completed' || step.status === 'skipped').length;
}

/** The share of steps completed or skipped, in whole percent; 0 without steps. */
export function planProgress(plan: Plan): number {
  const steps = planSteps(plan).length;
  return steps === 0 ? 0 : Math.round((planDoneCount(plan) / steps) * 100);
}

/** "2d ago", "1h ago", "5m ago" or "just now" (also for a future or unreadable time). */
export function timeAgo(time: string, now: number = Date.now()): string {
  const difference = now - new Date(time).getTime();
  if (!Number.isFinite(difference) || difference <= 0) return 'just now';
  const minutes = Math.floor(difference / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days}d ago`;
  if (hours > 0) return `${hours}h ago`;
  if (minutes > 0) return `${minutes}m ago`;
  return 'just now';
}

export const filterLabel = (filter: string): string => filter.charAt(0).toUpperCase() + filter.slice(1);
