// The review workspace's decisions, kept apart from its drawing so each can be checked alone.
import type { ChecklistItem, ChecklistState, FileReviewMark, FileReviewStatus, RiskEntry, TeamAssignment, TeamFilter } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';

/** The task's own tier when the task is loaded and names one, else the queued item's. */
export function tierInForce(taskTier: unknown, itemTier: string | undefined): string | undefined {
  return typeof taskTier === 'string' && taskTier !== '' ? taskTier : itemTier;
}

export function reviewTierLabel(tier: string | undefined): { text: string; color: string } {
  switch (tier) {
    case 'auto':
      return { text: 'Auto-approve eligible', color: theme.success };
    case 'notify':
      return { text: 'Notification', color: theme.warn };
    case 'block':
      return { text: 'Blocking review', color: theme.error };
    default:
      return { text: tier ?? '', color: theme.textMuted };
  }
}

/** Any state but "unchecked" resolves an item, "flagged" included. */
export const isResolved = (item: ChecklistItem) => item.state !== 'unchecked';

export const approveHeldBackText = 'Resolve all checklist items before approving';
export const shortReviewWarningText =
  'You are approving a large changeset after a very short review. Click approve again to confirm.';

/** Whether Approve is held back: a blocking review with an item still unchecked. */
export function approveHeldBack(tier: string | undefined, checklist: ChecklistItem[]): boolean {
  return tier === 'block' && checklist.some((item) => !isResolved(item));
}

const shortReviewMs = 30_000;
const largeChecklist = 3;

/** Whether a click on an enabled Approve warns instead of approving. */
export function warnsOfShortReview(input: {
  tier: string | undefined;
  startedAt: number | null;
  now: number;
  checklistLength: number;
  warningShown: boolean;
}): boolean {
  return (
    input.tier === 'block' &&
    input.startedAt !== null &&
    input.now - input.startedAt < shortReviewMs &&
    input.checklistLength > largeChecklist &&
    !input.warningShown
  );
}

const checklistCycle: ChecklistState[] = ['unchecked', 'verified', 'not_applicable', 'flagged'];

/** The state a click moves an item to; a state outside the cycle starts it over. */
export function nextChecklistState(state: string): ChecklistState {
  const at = checklistCycle.indexOf(state as ChecklistState);
  return at < 0 ? 'unchecked' : (checklistCycle[(at + 1) % checklistCycle.length] as ChecklistState);
}

export type RiskLevel = RiskEntry['risk'];

export const riskColors: Record<RiskLevel, string> = { high: theme.error, medium: theme.warn, low: theme.success };

/** The risk groups that have entries, high first; an entry of any other risk is in none. */
export function riskGroups(riskMap: RiskEntry[]): Array<{ risk: RiskLevel; label: string; files: RiskEntry[] }> {
  const labels: Array<[RiskLevel, string]> = [
    ['high', 'High risk'],
    ['medium', 'Medium risk'],
    ['low', 'Low risk'],
  ];
  return labels
    .map(([risk, label]) => ({ risk, label, files: riskMap.filter((entry) => entry.risk === risk) }))
    .filter((group) => group.files.length > 0);
}

/** What a key does in the Diff tab: the file to select, the mark to set, or nothing. */
export type DiffKeyAction = { select: string } | { mark: { path: string; status: FileReviewStatus } } | null;

export function diffKeyAction(key: string, marks: FileReviewMark[], selected: string | null): DiffKeyAction {
  const at = selected === null ? -1 : marks.findIndex((mark) => mark.path === selected);
  if (key === 'j') {
    const next = at < 0 ? marks[0] : marks[at + 1];
    return next ? { select: next.path } : null;
  }
  if (key === 'k') {
    const previous = at > 0 ? marks[at - 1] : undefined;
    return previous ? { select: previous.path } : null;
  }
  if (key === 'x') {
    const mark = marks[at];
    if (!mark) return null;
    const status: FileReviewStatus =
      mark.status === 'viewed' ? 'flagged' : mark.status === 'flagged' ? 'not_viewed' : 'viewed';
    return { mark: { path: mark.path, status } };
  }
  return null;
}

/** Two spaces in place of the selection; the caret lands just after them. */
export function insertIndent(text: string, start: number, end: number): { text: string; caret: number } {
  return { text: `${text.slice(0, start)}  ${text.slice(end)}`, caret: start + 2 };
}

/** The deadline of a team assignment as text, or none; overdue at or past the deadline. */
export function deadlineText(deadline: string | null | undefined, now: number): { text: string; overdue: boolean } | null {
  if (!deadline) return null;
  const at = Date.parse(deadline);
  if (Number.isNaN(at)) return null;
  const remaining = at - now;
  if (remaining <= 0) return { text: 'Overdue', overdue: true };
  const minutes = Math.floor(remaining / 60_000);
  const hours = Math.floor(minutes / 60);
  return { text: hours > 0 ? `${hours}h ${minutes % 60}m remaining` : `${minutes}m remaining`, overdue: false };
}

/**
 * The rows a filter shows and the counts beside them. "mine" is the signed-in user's own
 * assignments; the pending count is every assigned one still open, whatever the filter.
 */
export function teamQueueView(
  queue: TeamAssignment[],
  filter: TeamFilter,
  isMine: (assigneeUserId: string | null) => boolean,
): { rows: TeamAssignment[]; pending: number; hidden: number } {
  const rows = queue.filter((entry) => {
    if (filter === 'all') return true;
    if (filter === 'unassigned') return entry.assigneeUserId === null;
    return entry.assigneeUserId !== null && isMine(entry.assigneeUserId);
  });
  const pending = queue.filter(
    (entry) => entry.assigneeUserId !== null && (entry.status === 'pending' || entry.status === 'in_progress'),
  ).length;
  return { rows, pending, hidden: queue.length - rows.length };
}
