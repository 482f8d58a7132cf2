// The account status reads the wizard's steps share.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { type AccountStatus, readAccountStatus } from '../../shell/records/serverRecords';

export const accountPollTries = 5;
export const accountPollPauseMs = 800;

/** GET /api/pro/status: the status of an ok JSON answer, else null. Never rejects. */
export async function fetchAccountStatus(): Promise<AccountStatus | null> {
  try {
    const response = await apiFetch('/api/pro/status');
    if (!response.ok) return null;
    const body = await apiJson(response);
    return body.ok ? readAccountStatus(body.data) : null;
  } catch {
    return null;
  }
}

/**
 * Up to five reads, 800 ms apart, until one says signed in; `stopped` is asked before each try.
 * Gives back the signed-in status, or null.
 */
export async function pollAccountStatus(
  stopped: () => boolean,
  wait: (ms: number) => Promise<void>,
): Promise<AccountStatus | null> {
  for (let attempt = 1; attempt <= accountPollTries; attempt++) {
    if (stopped()) return null;
    const status = await fetchAccountStatus();
    if (status?.authenticated) return status;
    if (attempt < accountPollTries) await wait(accountPollPauseMs);
  }
  return null;
}
