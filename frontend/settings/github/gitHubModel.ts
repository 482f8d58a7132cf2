// The GitHub section's reads and rules: the connection, the device authorisation's codes and the
// period between its polls.
import { apiFetch } from '../../shell/apiFetch';
import { asRecord, number, text } from '../../shell/records/fields';
import { type GitHubConnection, readGitHubConnection } from '../../shell/records/gitHubRecords';

/** The text of a failed GitHub call: the Error's message, else (also for an empty one) the failure as text. */
export function gitHubFailureText(failure: unknown): string {
  return failure instanceof Error && failure.message !== '' ? failure.message : String(failure);
}

/** Starts GitHub's device authorisation; the answer as it came. */
export function postGitHubDeviceStart(): Promise<Response> {
  return apiFetch('/api/github/auth/device', { method: 'POST' });
}

/** Asks whether the device authorisation under `deviceCode` has finished; the answer as it came. */
export function postGitHubDevicePoll(deviceCode: string): Promise<Response> {
  return apiFetch('/api/github/auth/poll', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ device_code: deviceCode }),
  });
}

export function postGitHubDisconnect(): Promise<Response> {
  return apiFetch('/api/github/auth/disconnect', { method: 'POST' });
}

/** The connection as GET /api/github/auth answers it. */
export function getGitHubConnection(): Promise<Response> {
  return apiFetch('/api/github/auth');
}

/** What POST /api/github/auth/device hands the page. */
export interface GitHubDeviceCode {
  device_code: string;
  user_code: string;
  verification_uri: string;
  interval?: number;
}

export function readDeviceCode(value: unknown): GitHubDeviceCode {
  const record = asRecord(value) ?? {};
  const interval = record.interval;
  return {
    device_code: text(record, 'device_code', ''),
    user_code: text(record, 'user_code', ''),
    verification_uri: text(record, 'verification_uri', ''),
    interval: typeof interval === 'number' && Number.isFinite(interval) ? number(record, 'interval', 0) : undefined,
  };
}

/** The least time between two polls, whatever GitHub's interval says. */
export const leastPollSeconds = 5;

export function pollPeriodMs(interval: number | undefined): number {
  return Math.max(interval ?? leastPollSeconds, leastPollSeconds) * 1000;
}

export const notConnected: GitHubConnection = { connected: false };

/**
 * GET /api/github/auth: the connection, not connected for an error answer; null when the
 * sidecar could not be asked or its answer is not JSON.
 */
export async function fetchGitHubConnection(): Promise<GitHubConnection | null> {
  try {
    const response = await getGitHubConnection();
    if (!response.ok) return notConnected;
    return readGitHubConnection(await response.json());
  } catch {
    return null;
  }
}

export const startFailedText = 'Failed to start device flow';
export const expiredText = 'Authorization expired. Please try again.';
export const disconnectFailedText = 'Disconnect failed.';

/** Set by whoever wants the repository browser opened once the settings view shows. */
export const openGitHubReposFlag = '__kestrune_open_github_repos';
/** The browser asked for by the flag opens no sooner than this after the view. */
export const openGitHubReposDelayMs = 300;

/** Reads the flag and deletes it: true when it was set. */
export function takeOpenGitHubReposFlag(): boolean {
  const holder = window as unknown as Record<string, unknown>;
  const wanted = Boolean(holder[openGitHubReposFlag]);
  if (openGitHubReposFlag in holder) delete holder[openGitHubReposFlag];
  return wanted;
}
