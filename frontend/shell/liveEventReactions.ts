import type { LiveEvent } from './eventStream';
import { requestReviewFromEvent } from './reviewStore';
import { showToast } from './toasts';

const errorBodyLength = 120;

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

/** The main component's own reactions to live events: two kinds of toast and the review requests. */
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
  }
}
