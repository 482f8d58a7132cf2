import type { RemoteHost } from '../../shell/records/serverRecords';
import { theme } from '../../shell/theme';

/** The add-host form's values, all as typed. */
export interface HostForm {
  label: string;
  host: string;
  port: string;
  user: string;
  identityFile: string;
}

export const emptyHostForm: HostForm = { label: '', host: '', port: '22', user: '', identityFile: '' };

/** One usable entry of the user's SSH configuration. */
export interface SshConfigHost {
  alias: string;
  hostName: string;
  port: number;
  user?: string;
  identityFile?: string;
}

/** A repository found on a remote host. */
export interface RemoteRepo {
  path: string;
  remoteUrl?: string;
  branch?: string;
}

/** The port as sent: the whole number typed, or 22 when the text is empty, not a number or 0. */
export function portFromText(text: string): number {
  const port = Number.parseInt(text, 10);
  return Number.isNaN(port) || port === 0 ? 22 : port;
}

/** The add request's body: texts trimmed, the identity file only when one is given. */
export function hostBodyFromForm(form: HostForm): Record<string, string | number> {
  const body: Record<string, string | number> = {
    label: form.label.trim(),
    host: form.host.trim(),
    port: portFromText(form.port),
    user: form.user.trim(),
  };
  const identityFile = form.identityFile.trim();
  if (identityFile) body.identityFile = identityFile;
  return body;
}

export function prefillHostForm(entry: SshConfigHost): HostForm {
  return {
    label: entry.alias,
    host: entry.hostName,
    port: String(entry.port),
    user: entry.user ?? '',
    identityFile: entry.identityFile ?? '',
  };
}

export function hostStatusColor(status: string): string {
  if (status === 'online') return theme.success;
  if (status === 'error' || status === 'offline') return theme.error;
  return theme.warn;
}

export function hostStatusLabel(host: RemoteHost): string {
  if (!host.host_key_verified) return 'unverified';
  return host.status === 'online' || host.status === 'offline' || host.status === 'error' ? host.status : 'unknown';
}

/** The adapter names of the probe; empty, missing or unreadable text gives none. */
export function hostAdapters(host: RemoteHost): string[] {
  if (!host.available_adapters_json) return [];
  try {
    const parsed: unknown = JSON.parse(host.available_adapters_json);
    return Array.isArray(parsed) ? parsed.filter((name): name is string => typeof name === 'string') : [];
  } catch {
    return [];
  }
}

/** "user@hostName:port" of a configuration entry, without "@" when no user and without the port when it is 22. */
export function sshEntryLine(entry: SshConfigHost): string {
  return `${entry.user ? `${entry.user}@` : ''}${entry.hostName}${entry.port === 22 ? '' : `:${entry.port}`}`;
}

/** The repository's folder name: its path's last segment, one trailing "/" ignored. */
export function repoNameFromPath(path: string): string {
  const trimmed = path.endsWith('/') ? path.slice(0, -1) : path;
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function shortenRemoteUrl(url: string): string {
  return url.length <= 52 ? url : `${url.slice(0, 24)}...${url.slice(-24)}`;
}
