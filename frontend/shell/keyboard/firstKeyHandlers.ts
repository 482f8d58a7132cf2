// Key handlers that must run before every other one on the page. The one window listener is added
// in the capture phase when this module loads, ahead of anything a component adds later, and hands
// each press to the newest handler first; a handler that stops the event keeps it from the rest.
export type FirstKeyHandler = (event: KeyboardEvent) => void;

const handlers: FirstKeyHandler[] = [];

function dispatch(event: KeyboardEvent) {
  for (const handler of [...handlers].reverse()) {
    handler(event);
    if (event.cancelBubble) return;
  }
}

if (typeof window !== 'undefined') window.addEventListener('keydown', dispatch, true);

/** Adds `handler` in front of every other key handler; the answer removes it. */
export function takeKeysFirst(handler: FirstKeyHandler): () => void {
  handlers.push(handler);
  return () => {
    const index = handlers.lastIndexOf(handler);
    if (index >= 0) handlers.splice(index, 1);
  };
}
