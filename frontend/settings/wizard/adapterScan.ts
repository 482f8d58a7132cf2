// One scan of the agent CLIs the sidecar can run: up to four reads of their health, each cut off
// after 5 s, 600 ms apart, under a 15 s guard per try that ends the scan on screen even when a
// read hangs. An empty list is retried until the last try: a sidecar that has only just started
// may not have looked yet.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { listOf } from '../../shell/records/fields';
import { type AdapterHealth, readAdapterHealth } from '../../shell/records/serverRecords';

export const scanTiming = Object.freeze({ guardMs: 15_000, requestTimeoutMs: 5_000, retryPauseMs: 600, lastTry: 3 });

export interface ScanReport {
  /** A try begins. */
  running(): void;
  /** The scan is over on screen: with the list after a good read, without one after a guard or the last failed try. */
  ended(adapters?: AdapterHealth[]): void;
}

/** GET /api/adapters/health: the list, or null when the read failed or (unless `acceptEmpty`) found nothing. */
async function readAdapterList(acceptEmpty: boolean): Promise<AdapterHealth[] | null> {
  const abort = new AbortController();
  const timeout = setTimeout(() => abort.abort(), scanTiming.requestTimeoutMs);
  try {
    const response = await apiFetch('/api/adapters/health', { signal: abort.signal });
    if (!response.ok) return null;
    const body = await apiJson(response);
    if (!body.ok) return null;
    const adapters = listOf(body.data, 'adapters', readAdapterHealth);
    return adapters.length > 0 || acceptEmpty ? adapters : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timeout);
  }
}

/**
 * Runs one scan. Once `stopped` says so (the wizard has closed) it reports nothing more and starts
 * no further try.
 */
export function scanAdapters(report: ScanReport, stopped: () => boolean = () => false): void {
  const attempt = async (index: number) => {
    if (stopped()) return;
    report.running();
    const guard = setTimeout(() => {
      if (!stopped()) report.ended();
    }, scanTiming.guardMs);
    // An answer after the guard fired still counts: the list is news, a failure goes on trying.
    const adapters = await readAdapterList(index === scanTiming.lastTry);
    if (stopped()) {
      clearTimeout(guard);
    } else if (adapters) {
      clearTimeout(guard);
      report.ended(adapters);
    } else if (index < scanTiming.lastTry) {
      setTimeout(() => {
        clearTimeout(guard);
        void attempt(index + 1);
      }, scanTiming.retryPauseMs);
    } else {
      clearTimeout(guard);
      report.ended();
    }
  };
  void attempt(0);
}
