import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAwaitingReviewPoll } from './appStartup';
import { useEventStreamStore } from './eventStream';
import * as notifications from './notifications';
import { FakeSocket, installFakeSocket } from './testSocket';
import {
  pollAwaitingReview,
  requestReviewFromEvent,
  type ReviewQueueItem,
  startAwaitingReviewPoll,
  type TeamAssignment,
  useReviewStore,
} from './reviewStore';

const review = () => useReviewStore.getState();

const item = (targetId: string, tier?: ReviewQueueItem['tier']): ReviewQueueItem => ({
  targetType: 'task',
  targetId,
  ...(tier ? { tier } : {}),
  title: `Title ${targetId}`,
  adapter: 'claude',
  role: 'implement',
  tokensIn: 0,
  tokensOut: 0,
  requestedAt: '2026-12-16T00:00:00Z',
});

type Answer = { status: number; body: unknown };

function answerFetch(answers: Record<string, Answer>) {
  const mock = vi.fn(async (input: string | URL | Request, _init?: RequestInit) => {
    const answer = answers[String(input)];
    if (!answer) throw new TypeError('Failed to fetch');
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  });
  vi.stubGlobal('fetch', mock);
  return mock;
}

let notice: ReturnType<typeof vi.fn<typeof notifications.notifyReviewNeeded>>;

beforeEach(() => {
  useReviewStore.setState(useReviewStore.getInitialState(), true);
  notice = vi.mocked(vi.spyOn(notifications, 'notifyReviewNeeded').mockReturnValue(true));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the queue', () => {
  it('queues each target once and raises one notice per new item, with its tier or "notify"', () => {
    review().addReview(item('t1', 'block'));
    review().addReview({ ...item('t1', 'auto'), title: 'again' });
    review().addReview(item('t2'));
    expect(review().queue.map((queued) => queued.targetId)).toEqual(['t1', 't2']);
    expect(review().queue[0]?.title).toBe('Title t1');
    expect(notice.mock.calls).toEqual([
      ['Title t1', 'block'],
      ['Title t2', 'notify'],
    ]);
  });

  it('queues the item even when the notice fails', () => {
    notice.mockImplementation(() => {
      throw new Error('no facility');
    });
    review().addReview(item('t1'));
    expect(review().queue).toHaveLength(1);
  });

  it('removeReview drops every item of that target', () => {
    review().addReview(item('t1'));
    review().addReview(item('t2'));
    review().removeReview('t1');
    expect(review().queue.map((queued) => queued.targetId)).toEqual(['t2']);
  });

  it.each([
    ['the shown item', 't1', 'summary', 0],
    ['an item further back', 't2', 'checklist', 1],
  ])('removing %s starts the next showing afresh only when the shown one goes', (_, removed, tab, marks) => {
    review().addReview(item('t1'));
    review().addReview(item('t2'));
    review().addReview(item('t3'));
    review().openWorkspace();
    review().setActiveTab('checklist');
    review().setChecklist([{ text: 'tests pass', state: 'verified' }]);
    review().removeReview(removed);
    expect(review().activeReviewTab).toBe(tab);
    expect(review().checklistItems).toHaveLength(marks);
  });
});

describe('the workspace state', () => {
  it('starts each review at the summary and clears its marks when closed, keeping the tab', () => {
    vi.spyOn(Date, 'now').mockReturnValue(5000);
    review().openModal();
    review().openWorkspace();
    expect(review()).toMatchObject({ workspaceOpen: true, modalOpen: false, activeReviewTab: 'summary', reviewStartedAt: 5000 });
    review().setActiveTab('diff');
    review().setChecklist([{ text: 'tests pass', state: 'unchecked' }]);
    review().setFileReviewMarks([
      { path: 'a.ts', status: 'not_viewed' },
      { path: 'b.ts', status: 'not_viewed' },
    ]);
    review().markFileScrolled('a.ts');
    review().closeWorkspace();
    expect(review()).toMatchObject({
      workspaceOpen: false,
      activeReviewTab: 'diff',
      checklistItems: [],
      fileReviewMarks: [],
      reviewStartedAt: null,
    });
    expect(review().filesScrolled.size).toBe(0);
    review().openWorkspace();
    expect(review().activeReviewTab).toBe('summary');
  });

  it.each([-1, 2, 0.5])('updateChecklistItem(%s) outside the list changes nothing', (index) => {
    review().setChecklist([
      { text: 'a', state: 'unchecked' },
      { text: 'b', state: 'unchecked' },
    ]);
    const before = review().checklistItems;
    review().updateChecklistItem(index, 'verified');
    expect(review().checklistItems).toBe(before);
  });

  it('marks a checklist item and the files of one path, each in a new list', () => {
    review().setChecklist([
      { text: 'a', state: 'unchecked' },
      { text: 'b', state: 'unchecked' },
    ]);
    const before = review().checklistItems;
    review().updateChecklistItem(1, 'flagged');
    expect(review().checklistItems).toEqual([
      { text: 'a', state: 'unchecked' },
      { text: 'b', state: 'flagged' },
    ]);
    expect(before[1]?.state).toBe('unchecked');
    review().setFileReviewMarks([
      { path: 'a.ts', status: 'not_viewed' },
      { path: 'b.ts', status: 'not_viewed' },
    ]);
    review().updateFileReviewMark('b.ts', 'viewed');
    expect(review().fileReviewMarks.map((mark) => mark.status)).toEqual(['not_viewed', 'viewed']);
    const scrolled = review().filesScrolled;
    review().markFileScrolled('b.ts');
    expect(review().filesScrolled).not.toBe(scrolled);
    expect([...review().filesScrolled]).toEqual(['b.ts']);
  });
});

describe('review requests', () => {
  it('reads the task of a "review:requested" event and queues it with the event tier', async () => {
    const fetchMock = answerFetch({
      '/api/tasks/t%2F1': { status: 200, body: { id: 't/1', title: 'Fix login', assigned_adapter: 'codex', pipeline_role: 'verify' } },
    });
    vi.spyOn(Date.prototype, 'toISOString').mockReturnValue('2026-12-16T01:00:00.000Z');
    await requestReviewFromEvent({ type: 'review:requested', targetType: 'spec', targetId: 't/1', tier: 'auto' });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(review().queue).toEqual([
      {
        targetType: 'spec',
        targetId: 't/1',
        tier: 'auto',
        title: 'Fix login',
        adapter: 'codex',
        role: 'verify',
        tokensIn: 0,
        tokensOut: 0,
        requestedAt: '2026-12-16T01:00:00.000Z',
      },
    ]);
  });

  it('makes an item without tier from an event without one, with the task defaults', async () => {
    answerFetch({ '/api/tasks/t1': { status: 200, body: { id: 't1' } } });
    await requestReviewFromEvent({ type: 'review:requested', targetType: 'task', targetId: 't1' });
    expect(review().queue[0]).toMatchObject({ title: 'Task', adapter: 'claude', role: 'implement' });
    expect(review().queue[0]).not.toHaveProperty('tier');
    expect(notice).toHaveBeenCalledWith('Task', 'notify');
  });

  it.each([
    { name: 'a non-OK answer', answers: { '/api/tasks/t1': { status: 404, body: { error: 'not found' } } } },
    { name: 'a failed request', answers: {} },
  ])('adds nothing on $name', async ({ answers }) => {
    answerFetch(answers as Record<string, Answer>);
    await requestReviewFromEvent({ type: 'review:requested', targetType: 'task', targetId: 't1' });
    expect(review().queue).toEqual([]);
  });
});

describe('the awaiting-review poll', () => {
  const waiting = {
    '/api/tasks?status=awaiting_review&limit=10': {
      status: 200,
      body: {
        data: [
          { id: 't1', title: 'Fix login', hitl_tier: 'notify', assigned_adapter: 'codex', pipeline_role: 'frontend', updated_at: '2026-12-15T10:00:00Z' },
          { id: 't2' },
        ],
      },
    },
  };

  it('queues the waiting tasks, tier "block" where none is named, and only once across polls', async () => {
    answerFetch(waiting);
    await pollAwaitingReview();
    await pollAwaitingReview();
    expect(review().queue).toHaveLength(2);
    expect(review().queue[0]).toMatchObject({ targetId: 't1', tier: 'notify', adapter: 'codex', role: 'frontend', requestedAt: '2026-12-15T10:00:00Z' });
    expect(review().queue[1]).toMatchObject({ targetId: 't2', tier: 'block', title: 'Task', adapter: 'claude', role: 'implement' });
    expect(notice).toHaveBeenCalledTimes(2);
  });

  it.each([
    { connected: false, pollsAt: [3000, 10_000, 20_000, 30_000] },
    { connected: true, pollsAt: [3000] },
  ])('with connected $connected polls at $pollsAt ms', async ({ connected, pollsAt }) => {
    vi.useFakeTimers();
    const fetchMock = answerFetch(waiting);
    const stop = startAwaitingReviewPoll(connected);
    const seen: number[] = [];
    for (let at = 1000; at <= 30_000; at += 1000) {
      await vi.advanceTimersByTimeAsync(1000);
      while (seen.length < fetchMock.mock.calls.length) seen.push(at);
    }
    stop();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toEqual(pollsAt);
    expect(fetchMock).toHaveBeenCalledTimes(pollsAt.length);
  });
});

describe('the fallback poll and the live stream', () => {
  it('polls while the stream is down: after it closed, until it opens again', async () => {
    vi.useFakeTimers();
    installFakeSocket();
    const fetchMock = answerFetch({ '/api/tasks?status=awaiting_review&limit=10': { status: 200, body: { data: [] } } });
    const stream = useEventStreamStore.getState();
    stream.connect('ws://127.0.0.1:9/ws');
    act(() => FakeSocket.latest().open());
    const { unmount } = renderHook(() => useAwaitingReviewPoll());
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(fetchMock).toHaveBeenCalledTimes(1); // once at the start, then the stream brings them

    act(() => FakeSocket.latest().drop());
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(fetchMock).toHaveBeenCalledTimes(2); // the stream is down: 3 s later, then every 10 s
    await act(() => vi.advanceTimersByTimeAsync(1000)); // the reconnect, 5 s after the close
    act(() => FakeSocket.latest().open());
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(fetchMock).toHaveBeenCalledTimes(3);
    unmount();
    stream.disconnect();
  });
});

describe('the team queue', () => {
  const assignment = (id: string, assigneeUserId: string | null, status: string) =>
    ({ id, assigneeUserId, status, title: id, adapter: 'claude', priority: 'normal', kestruneerIdentity: 'k', orgTaskId: id }) as TeamAssignment;

  it("counts the signed-in user's pending and in-progress entries, and none while signed out", () => {
    const withoutAssignee = { ...assignment('e', null, 'pending') } as Partial<TeamAssignment>;
    delete withoutAssignee.assigneeUserId;
    useReviewStore.setState({
      teamQueue: [
        assignment('a', 'u1', 'pending'),
        assignment('b', 'u1', 'in_progress'),
        assignment('c', 'u1', 'completed'),
        assignment('d', null, 'pending'),
        assignment('f', 'u2', 'pending'),
        withoutAssignee as TeamAssignment,
      ],
    });
    expect(review().myPendingCount({ authenticated: true, id: 'u1', orgs: [] })).toBe(2);
    expect(review().myPendingCount({ authenticated: true, id: 'u2', orgs: [] })).toBe(1);
    expect(review().myPendingCount({ authenticated: true, orgs: [] })).toBe(0);
    expect(review().myPendingCount({ authenticated: false, id: 'u1', orgs: [] })).toBe(0);
  });

  it('fetchTeamReviews replaces the queue on OK and keeps it otherwise, always ending the loading', async () => {
    answerFetch({ '/api/orgs/org%201/assignments': { status: 200, body: { assignments: [assignment('a', null, 'pending')] } } });
    const loading = review().fetchTeamReviews('org 1');
    expect(review().teamLoading).toBe(true);
    await loading;
    expect(review()).toMatchObject({ teamLoading: false, teamQueue: [{ id: 'a' }] });

    answerFetch({ '/api/orgs/org%201/assignments': { status: 403, body: { error: 'no' } } });
    await review().fetchTeamReviews('org 1');
    expect(review()).toMatchObject({ teamLoading: false, teamQueue: [{ id: 'a' }] });
  });

  it('claimReview merges the answer into the claimed entry, and changes nothing on failure', async () => {
    useReviewStore.setState({ teamQueue: [assignment('a', null, 'pending'), assignment('b', null, 'pending')] });
    const fetchMock = answerFetch({
      '/api/orgs/o1/assignments/a/claim': { status: 200, body: { assigneeUserId: 'me', status: 'in_progress' } },
    });
    expect(await review().claimReview('o1', 'a')).toBeNull();
    expect(fetchMock.mock.calls[0]?.[1]).toMatchObject({ method: 'POST' });
    expect(review().teamQueue[0]).toMatchObject({ id: 'a', assigneeUserId: 'me', status: 'in_progress' });
    expect(review().teamQueue[1]).toMatchObject({ assigneeUserId: null });
    const before = review().teamQueue;
    expect(await review().claimReview('o1', 'b')).toBe('The claim could not be sent.');
    expect(review().teamQueue).toBe(before);
  });

  it("claimReview reports a refusal's error and changes nothing", async () => {
    useReviewStore.setState({ teamQueue: [assignment('a', null, 'pending')] });
    answerFetch({ '/api/orgs/o1/assignments/a/claim': { status: 409, body: { error: 'Another member has already claimed the assignment.' } } });
    const before = review().teamQueue;
    expect(await review().claimReview('o1', 'a')).toBe('Another member has already claimed the assignment.');
    expect(review().teamQueue).toBe(before);
  });
});
