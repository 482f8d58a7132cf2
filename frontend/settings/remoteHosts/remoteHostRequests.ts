// The sidecar requests of the remote hosts section and the remote projects dialog.
import { apiFetch } from '../../shell/apiFetch';
import type { RemoteHost } from '../../shell/records/serverRecords';
import { readRemoteHost } from '../../shell/records/serverRecords';
import { answerErrorText } from '../../shell/errorText';

const jsonHeaders = { 'Content-Type': 'application/json' };

export function postJson(path: string, body?: unknown): Promise<Response> {
  return apiFetch(path, body === undefined ? { method: 'POST' } : { method: 'POST', headers: jsonHeaders, body: JSON.stringify(body) });
}

export function hostPath(hostId: string, action = ''): string {
  return `/api/remote-hosts/${hostId}${action}`;
}

export function deleteRemoteHost(hostId: string): Promise<Response> {
  return apiFetch(hostPath(hostId), { method: 'DELETE' });
}

/** The sidecar's host list, or null when the reread failed. */
export async function fetchRemoteHosts(): Promise<RemoteHost[] | null> {
  const response = await apiFetch('/api/remote-hosts');
  if (!response.ok) return null;
  const body = (await response.json()) as { data?: unknown };
  return Array.isArray(body.data) ? body.data.map(readRemoteHost).filter((host): host is RemoteHost => host !== null) : [];
}

/** The `error` of a failure answer, `fallback` when it names none, "Request failed" when it cannot be read. */
export async function failureText(response: Response, fallback: string, unreadable = 'Request failed'): Promise<string> {
  try {
    const body: unknown = await response.json();
    // A body of JSON null is as unreadable as one that is not JSON.
    if (body === null) return unreadable;
    return answerErrorText(body, fallback);
  } catch {
    return unreadable;
  }
}
