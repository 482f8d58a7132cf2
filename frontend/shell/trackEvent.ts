import { apiFetch } from './apiFetch';

/** Reports a usage event; nothing waits for it and its failures are ignored. */
export function trackEvent(event: string, detail: unknown): void {
  apiFetch('/api/telemetry/track', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ event, detail }),
  }).catch(() => {});
}
