// The requests about the three local agent CLIs that the settings and the set-up wizard send:
// health checks, custom executable paths and the re-read of the resolved paths. Results go into
// the server store; failures are console warnings only, so the last state stays on screen.
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { pathSegment } from '../shell/apiPath';
import { asRecord } from '../shell/records/fields';
import { readAdapterHealth, readAdapterPaths, type AdapterHealth } from '../shell/records/serverRecords';
import { useServerStore } from '../shell/serverStore';

/** The local CLIs in the order they are shown. */
export const localAdapterIds = ['claude', 'gemini', 'codex'] as const;
export type LocalAdapterId = (typeof localAdapterIds)[number];

export const testAllTimeoutMs = 15_000;

const jsonHeaders = { 'Content-Type': 'application/json' };

function adapterPath(adapter: string, rest: string): string {
  return `/api/adapters/${pathSegment(adapter)}/${rest}`;
}

/** Stores `path` as the CLI's executable; only the answer's status tells whether it was taken. */
export function saveAdapterPath(adapter: LocalAdapterId, path: string): Promise<Response> {
  return apiFetch(adapterPath(adapter, 'path'), { method: 'PUT', headers: jsonHeaders, body: JSON.stringify({ path }) });
}

/** Removes the CLI's custom path, so the sidecar looks on its PATH again. */
export function removeAdapterPath(adapter: LocalAdapterId): Promise<Response> {
  return apiFetch(adapterPath(adapter, 'path'), { method: 'DELETE' });
}

/** Reads the resolved paths into the store; a failed read leaves them as they were. */
export async function reloadAdapterPaths(): Promise<void> {
  try {
    const result = await apiJson(await apiFetch('/api/adapters/paths'));
    if (result.ok) useServerStore.getState().setPaths(readAdapterPaths(result.data));
  } catch {
    // the paths stay as they were
  }
}

/** Every CLI checked again, each tool's version asked for; the answer replaces the store's list. */
export async function testAllAdapters(): Promise<void> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), testAllTimeoutMs);
  try {
    const result = await apiJson(await apiFetch('/api/adapters/health?force=1', { signal: controller.signal }));
    if (!result.ok) {
      console.warn('[settings] Adapter health check failed:', result.error);
      return;
    }
    const adapters = asRecord(result.data)?.adapters;
    const list = Array.isArray(adapters)
      ? adapters.map(readAdapterHealth).filter((entry): entry is AdapterHealth => entry !== null)
      : [];
    useServerStore.getState().setAdapters(list);
  } catch (error) {
    console.warn('[settings] Adapter health check threw:', error);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * One CLI checked again. Its answer replaces that CLI's entry in `shown` (the list on screen) and
 * the result becomes the store's list; a CLI that is not in the list is not added.
 */
export async function testAdapter(adapter: string, shown: readonly AdapterHealth[]): Promise<void> {
  try {
    const result = await apiJson(await apiFetch(adapterPath(adapter, 'health')));
    if (!result.ok) {
      console.warn(`[settings] testConnection(${adapter}) failed:`, result.error);
      return;
    }
    // An error answer still counts: it shows as the tool not being available, with its error.
    const answer = readAdapterHealth({ name: adapter, ...asRecord(result.data) });
    if (!answer || !shown.some((entry) => entry.name === adapter)) return;
    useServerStore.getState().setAdapters(shown.map((entry) => (entry.name === adapter ? answer : entry)));
  } catch (error) {
    console.warn(`[settings] testConnection(${adapter}) threw:`, error);
  }
}
