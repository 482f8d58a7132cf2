import { create } from 'zustand';
import { isSignedInUser } from './accountStore';
import { apiFetch } from './apiFetch';
import { apiJson } from './apiJson';
import { pathSegment } from './apiPath';
import type { LiveEvent } from './eventStream';
import { notifyReviewNeeded } from './notifications';
import { asRecord } from './records/fields';
import type { HitlTier, Task } from './records/pipelineRecords';
import { readTask } from './records/pipelineRecords';
import type { AccountStatus } from './records/serverRecords';
import { answerErrorText } from './errorText';

/** One item waiting for a human review. */
export interface ReviewQueueItem {
  targetType: 'task' | 'spec';
  /** The queue holds at most one item per id. */
  targetId: string;
  tier?: HitlTier;
  title: string;
  adapter: string;
  role: string;
  tokensIn: number;
  tokensOut: number;
  requestedAt: string;
}

/** One review assignment of a team organisation, as the sidecar sends it. */
export interface TeamAssignment {
  id: string;
  adapter: string;
  title: string;
  assigneeUserId: string | null;
  assigneeEmail?: string;
  status: string;
  priority: string;
  escalationDeadline?: string;
  kestruneerIdentity: string;
  orgTaskId: string;
}

export type ChecklistState = 'unchecked' | 'verified' | 'not_applicable' | 'flagged';

export interface ChecklistItem {
  text: string;
  state: ChecklistState;
}

export interface RiskEntry {
  path: string;
  risk: 'high' | 'medium' | 'low';
  reason: string;
}

export type FileReviewStatus = 'not_viewed' | 'viewed' | 'flagged';

export interface FileReviewMark {
  path: string;
  status: FileReviewStatus;
}

export type ReviewTab = 'summary' | 'checklist' | 'diff' | 'conversation';
export type TeamFilter = 'mine' | 'all' | 'unassigned';

export interface ReviewState {
  queue: ReviewQueueItem[];
  modalOpen: boolean;
  workspaceOpen: boolean;
  activeReviewTab: ReviewTab;
  checklistItems: ChecklistItem[];
  fileReviewMarks: FileReviewMark[];
  reviewStartedAt: number | null;
  filesScrolled: Set<string>;
  teamQueue: TeamAssignment[];
  teamFilter: TeamFilter;
  teamLoading: boolean;
  addReview: (item: ReviewQueueItem) => void;
  removeReview: (targetId: string) => void;
  openModal: () => void;
  closeModal: () => void;
  openWorkspace: () => void;
  /** Opens the workspace on `item`, queued first (once) ahead of the rest. */
  reviewFirst: (item: ReviewQueueItem) => void;
  closeWorkspace: () => void;
  setActiveTab: (tab: ReviewTab) => void;
  setChecklist: (items: ChecklistItem[]) => void;
  updateChecklistItem: (index: number, state: ChecklistState) => void;
  setFileReviewMarks: (marks: FileReviewMark[]) => void;
  updateFileReviewMark: (path: string, status: FileReviewStatus) => void;
  markFileScrolled: (path: string) => void;
  resetReviewState: () => void;
  setTeamFilter: (filter: TeamFilter) => void;
  fetchTeamReviews: (orgId: string) => Promise<void>;
  /** Merges the answer into the entry; the error text of a refused or failed claim, else null. */
  claimReview: (orgId: string, assignmentId: string) => Promise<string | null>;
  /** Drops a queued task once the sidecar says it no longer waits for review. */
  dropDecidedTask: (taskId: string, status: string) => void;
  /** Pending and in-progress assignments of the signed-in user; none while signed out. */
  myPendingCount: (account: AccountStatus) => number;
}

/** The parsed body of an OK answer, else undefined. */
async function okJson(path: string, method = 'GET'): Promise<unknown> {
  try {
    const response = await apiFetch(path, method === 'GET' ? {} : { method });
    if (!response.ok) return undefined;
    const result = await apiJson(response);
    return result.ok ? result.data : undefined;
  } catch {
    return undefined;
  }
}

export const useReviewStore = create<ReviewState>()((set, get) => ({
  queue: [],
  modalOpen: false,
  workspaceOpen: false,
  activeReviewTab: 'summary',
  checklistItems: [],
  fileReviewMarks: [],
  reviewStartedAt: null,
  filesScrolled: new Set(),
  teamQueue: [],
  teamFilter: 'mine',
  teamLoading: false,

  addReview: (item) => {
    if (get().queue.some((queued) => queued.targetId === item.targetId)) return;
    set({ queue: [...get().queue, item] });
    try {
      notifyReviewNeeded(item.title, item.tier ?? 'notify');
    } catch {
      // The item is queued whether or not the notice could be shown.
    }
  },
  removeReview: (targetId) => {
    const queue = get().queue;
    const rest = queue.filter((item) => item.targetId !== targetId);
    // The shown item going: the next one is drawn from its first frame as a fresh showing, not
    // once with the tab and marks of the one before.
    if (queue[0]?.targetId !== targetId) set({ queue: rest });
    else
      set({
        queue: rest,
        activeReviewTab: 'summary',
        reviewStartedAt: Date.now(),
        checklistItems: [],
        fileReviewMarks: [],
        filesScrolled: new Set(),
      });
  },
  openModal: () => set({ modalOpen: true }),
  closeModal: () => set({ modalOpen: false }),
  openWorkspace: () =>
    set({ workspaceOpen: true, modalOpen: false, activeReviewTab: 'summary', reviewStartedAt: Date.now(), filesScrolled: new Set() }),
  reviewFirst: (item) => {
    set({ queue: [item, ...get().queue.filter((queued) => queued.targetId !== item.targetId)] });
    get().openWorkspace();
  },
  closeWorkspace: () =>
    set({ workspaceOpen: false, checklistItems: [], fileReviewMarks: [], reviewStartedAt: null, filesScrolled: new Set() }),
  setActiveTab: (activeReviewTab) => set({ activeReviewTab }),
  setChecklist: (checklistItems) => set({ checklistItems }),
  updateChecklistItem: (index, state) => {
    const items = get().checklistItems;
    if (!Number.isInteger(index) || index < 0 || index >= items.length) return;
    set({ checklistItems: items.map((item, at) => (at === index ? { ...item, state } : item)) });
  },
  setFileReviewMarks: (fileReviewMarks) => set({ fileReviewMarks }),
  updateFileReviewMark: (path, status) =>
    set({ fileReviewMarks: get().fileReviewMarks.map((mark) => (mark.path === path ? { ...mark, status } : mark)) }),
  markFileScrolled: (path) => set({ filesScrolled: new Set(get().filesScrolled).add(path) }),
  resetReviewState: () =>
    set({ activeReviewTab: 'summary', checklistItems: [], fileReviewMarks: [], reviewStartedAt: null, filesScrolled: new Set() }),
  setTeamFilter: (teamFilter) => set({ teamFilter }),
  fetchTeamReviews: async (orgId) => {
    set({ teamLoading: true });
    const answer = await okJson(`/api/orgs/${pathSegment(orgId)}/assignments`);
    if (answer === undefined) {
      set({ teamLoading: false });
      return;
    }
    const assignments = asRecord(answer)?.assignments;
    set({ teamQueue: Array.isArray(assignments) ? (assignments as TeamAssignment[]) : [], teamLoading: false });
  },
  claimReview: async (orgId, assignmentId) => {
    const path = `/api/orgs/${pathSegment(orgId)}/assignments/${pathSegment(assignmentId)}/claim`;
    let response: Response;
    try {
      response = await apiFetch(path, { method: 'POST' });
    } catch {
      return 'The claim could not be sent.';
    }
    const result = await apiJson(response);
    const answer = result.ok ? asRecord(result.data) : null;
    if (!response.ok) {
      return answerErrorText(answer, `The claim was refused (${response.status}).`);
    }
    if (!answer) return 'The claim was answered without a record.';
    set({ teamQueue: get().teamQueue.map((entry) => (entry.id === assignmentId ? { ...entry, ...answer } : entry)) });
    return null;
  },
  dropDecidedTask: (taskId, status) => {
    if (status === 'awaiting_review') return;
    const queue = get().queue;
    if (!queue.some((item) => item.targetType === 'task' && item.targetId === taskId)) return;
    set({ queue: queue.filter((item) => !(item.targetType === 'task' && item.targetId === taskId)) });
  },
  myPendingCount: (account) =>
    get().teamQueue.filter(
      (entry) =>
        isSignedInUser(account, entry.assigneeUserId) &&
        (entry.status === 'pending' || entry.status === 'in_progress'),
    ).length,
}));

const tiers: readonly string[] = ['auto', 'notify', 'block'];

/** A "review:requested" event: the task is read first; an id the sidecar does not know adds nothing. */
export async function requestReviewFromEvent(event: LiveEvent): Promise<void> {
  const targetId = event.targetId;
  if (typeof targetId !== 'string' || targetId === '') return;
  const task = asRecord(await okJson(`/api/tasks/${pathSegment(targetId)}`));
  if (!task) return;
  const text = (key: string, fallback: string) => (typeof task[key] === 'string' && task[key] !== '' ? (task[key] as string) : fallback);
  useReviewStore.getState().addReview({
    targetType: event.targetType === 'spec' ? 'spec' : 'task',
    targetId,
    ...(typeof event.tier === 'string' && tiers.includes(event.tier) ? { tier: event.tier as HitlTier } : {}),
    title: text('title', 'Task'),
    adapter: text('assigned_adapter', 'claude'),
    role: text('pipeline_role', 'implement'),
    tokensIn: 0,
    tokensOut: 0,
    requestedAt: new Date().toISOString(),
  });
}

/** The item of a task waiting for review, as the awaiting-review poll makes it. */
export function reviewItemOfTask(task: Task): ReviewQueueItem {
  return {
    targetType: 'task',
    targetId: task.id,
    tier: task.hitl_tier,
    title: task.title,
    adapter: task.assigned_adapter,
    role: task.pipeline_role,
    tokensIn: 0,
    tokensOut: 0,
    requestedAt: task.updated_at,
  };
}

/** One poll of the tasks waiting for review; only those not yet queued are added. */
export async function pollAwaitingReview(): Promise<void> {
  const query = new URLSearchParams({ status: 'awaiting_review', limit: '10' });
  const data = asRecord(await okJson(`/api/tasks?${query}`))?.data;
  if (!Array.isArray(data)) return;
  for (const entry of data) {
    const task = readTask(entry);
    if (task) useReviewStore.getState().addReview(reviewItemOfTask(task));
  }
}

/**
 * Queues the task for review unless it is queued already; false when it is not queued and the
 * sidecar does not answer it.
 */
export async function queueTaskForReview(taskId: string): Promise<boolean> {
  const queued = () => useReviewStore.getState().queue.some((item) => item.targetType === 'task' && item.targetId === taskId);
  if (queued()) return true;
  const task = readTask(await okJson(`/api/tasks/${pathSegment(taskId)}`));
  if (!task) return false;
  useReviewStore.getState().addReview(reviewItemOfTask(task));
  return queued();
}

const firstPollAfterMs = 3000;
const pollWhileDisconnectedMs = 10_000;

/**
 * The awaiting-review poll for one value of the stream's `connected`: once after 3 s, and every
 * 10 s while no stream delivers review requests. Returns the function that stops it.
 */
export function startAwaitingReviewPoll(connected: boolean): () => void {
  const first = setTimeout(() => void pollAwaitingReview(), firstPollAfterMs);
  const repeat = connected ? undefined : setInterval(() => void pollAwaitingReview(), pollWhileDisconnectedMs);
  return () => {
    clearTimeout(first);
    if (repeat !== undefined) clearInterval(repeat);
  };
}
