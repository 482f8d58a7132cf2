import { type LiveEvent, resyncEventType } from './eventStream';
import { restoreRunningMissions } from './missionStore';
import { pollAwaitingReview, requestReviewFromEvent, useReviewStore } from './reviewStore';
import { useServerStore } from './serverStore';
import { showToast } from './toasts';

const errorBodyLength = 120;

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

/**
 * The main component's own reactions to live events: two kinds of toast, the review requests, and
 * a reload of the shell's stores when the sidecar no longer has every event the page missed.
 */
export function reactToLiveEvent(event: LiveEvent): void {
  switch (event.type) {
    case 'goal:complete':
      showToast({ title: 'Goal complete', body: textOf(event.title), level: 'success' });
      break;
    case 'error':
      showToast({ title: 'Error', body: textOf(event.message).slice(0, errorBodyLength), level: 'error', autoDismissMs: 0 });
      break;
    case 'review:requested':
      void requestReviewFromEvent(event);
      break;
    case 'task:status_changed':
      // A task decided elsewhere (the task board, the 3-D view, another window) leaves the queue.
      if (typeof event.taskId === 'string' && typeof event.status === 'string') {
        useReviewStore.getState().dropDecidedTask(event.taskId, event.status);
      }
      break;
    case resyncEventType:
      useServerStore.getState().fetchAll();
      void pollAwaitingReview();
      void restoreRunningMissions();
      break;
  }
}
