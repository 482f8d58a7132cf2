import { afterEach, describe, expect, it, vi } from 'vitest';
import { reactToLiveEvent } from './liveEventReactions';
import * as reviews from './reviewStore';
import * as toasts from './toasts';

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the main component's live-event reactions", () => {
  it.each([
    {
      event: { type: 'goal:complete', title: 'Ship the login page' },
      toast: { title: 'Goal complete', body: 'Ship the login page', level: 'success' },
    },
    { event: { type: 'goal:complete' }, toast: { title: 'Goal complete', body: '', level: 'success' } },
    {
      event: { type: 'error', message: 'x'.repeat(300) },
      toast: { title: 'Error', body: 'x'.repeat(120), level: 'error', autoDismissMs: 0 },
    },
    { event: { type: 'error' }, toast: { title: 'Error', body: '', level: 'error', autoDismissMs: 0 } },
    { event: { type: 'goal:stage_changed' }, toast: null },
  ])('$event.type makes the toast $toast', ({ event, toast }) => {
    const shown = vi.spyOn(toasts, 'showToast');
    reactToLiveEvent(event);
    reactToLiveEvent(event);
    expect(shown.mock.calls).toEqual(toast ? [[toast], [toast]] : []);
  });

  it('hands review requests to the review queue', () => {
    const requested = vi.spyOn(reviews, 'requestReviewFromEvent').mockResolvedValue();
    const event = { type: 'review:requested', targetType: 'task', targetId: 't1', tier: 'block' };
    reactToLiveEvent(event);
    expect(requested).toHaveBeenCalledExactlyOnceWith(event);
  });

  it('drops a queued task once its status says it no longer waits for review', () => {
    const queued = (targetId: string, targetType: 'task' | 'spec' = 'task') => ({
      targetType,
      targetId,
      title: targetId,
      adapter: 'claude',
      role: 'implement',
      tokensIn: 0,
      tokensOut: 0,
      requestedAt: '2026-12-16T00:00:00Z',
    });
    reviews.useReviewStore.setState({ queue: [queued('t1'), queued('t2'), queued('t3', 'spec')] });
    reactToLiveEvent({ type: 'task:status_changed', taskId: 't2', status: 'awaiting_review' });
    reactToLiveEvent({ type: 'task:status_changed', taskId: 't1', status: 'approved' });
    // A design document with the same id is not a task.
    reactToLiveEvent({ type: 'task:status_changed', taskId: 't3', status: 'rejected' });
    reactToLiveEvent({ type: 'task:status_changed', taskId: 't2' });
    expect(reviews.useReviewStore.getState().queue.map((item) => item.targetId)).toEqual(['t2', 't3']);
  });
});
