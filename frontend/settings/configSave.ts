import { apiFetch } from '../shell/apiFetch';
import { configChangedEvent } from '../shell/pageEvents';
import type { ServerConfig } from '../shell/records/serverRecords';
import { refreshServerConfig } from '../shell/serverStore';

/**
 * Sends a settings change with exactly its keys, then tells the page the settings changed, whatever
 * the answer. When the sidecar did not take it, the store reads the settings again at once, so
 * the controls go back to what the sidecar holds.
 */
export async function sendConfigChange(change: ServerConfig): Promise<void> {
  let taken = false;
  try {
    const response = await apiFetch('/api/config', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(change),
    });
    taken = response.ok;
  } catch {
    taken = false;
  }
  window.dispatchEvent(new Event(configChangedEvent));
  if (!taken) await refreshServerConfig();
}
