/** The host opens the learning window on the same page with `panel=learning` in its query. */
export function isLearningWindow(search: string): boolean {
  return new URLSearchParams(search).get('panel') === 'learning';
}

/**
 * Errors outside rendering (handlers, timers, promises) never reach the error boundary; these
 * hooks at least put them in the console. The browser's own handling goes on.
 */
export function installConsoleHooks(target: Window): void {
  target.addEventListener('error', (event) => {
    console.error('[kestrune:error]', event.error ?? event.message);
  });
  target.addEventListener('unhandledrejection', (event) => {
    console.error('[kestrune:unhandled]', event.reason);
  });
}
