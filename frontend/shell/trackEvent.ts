import { apiFetch } from './apiFetch';
import { knownSettings } from './serverStore';

/**
 * Reports a usage event, only while the user's telemetry switch is on (settings that cannot be
 * read count as off). Nothing waits for it and its failures are ignored.
 */
export function trackEvent(event: string, detail: unknown): void {
  void knownSettings()
    .then((settings) => {
      if (!settings?.telemetry) return;
      return apiFetch('/api/telemetry/track', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ event, detail }),
      });
    })
    .catch(() => {});
}
