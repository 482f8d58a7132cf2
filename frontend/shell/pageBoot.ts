import { firstPageKeptEvent, hostScheme } from './hostContract';

/**
 * On Linux the host loads the page from its own scheme first and replaces it with the sidecar's
 * page once it has loaded: the application drawn there would be thrown away at once, and its work
 * would hold up the page that replaces it.
 */
export function isReplacedByHost(location: Location): boolean {
  return location.protocol === `${hostScheme}:`;
}

/** Starts the page now, or on a page the host replaces only once the host says it keeps it. */
export function startPage(target: Window, start: () => void): void {
  if (isReplacedByHost(target.location)) target.addEventListener(firstPageKeptEvent, start, { once: true });
  else start();
}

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
