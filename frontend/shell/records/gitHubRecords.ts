// The GitHub records the sidecar answers with: the connection on this device and the connected
// account's repositories.
import { asRecord, boolean, text } from './fields';

export interface GitHubConnection {
  connected: boolean;
  login?: string;
  name?: string;
  avatar_url?: string;
}

export function readGitHubConnection(value: unknown): GitHubConnection {
  const record = asRecord(value) ?? {};
  const optional = (key: string) => text(record, key) || undefined;
  return { connected: boolean(record, 'connected', false), login: optional('login'), name: optional('name'), avatar_url: optional('avatar_url') };
}

export interface GitHubRepo {
  full_name: string;
  name: string;
  description: string | null;
  language: string | null;
  default_branch: string;
  html_url: string;
  clone_url: string;
  private: boolean;
}

export function readGitHubRepo(value: unknown): GitHubRepo {
  const record = asRecord(value) ?? {};
  const optional = (key: string) => text(record, key) || null;
  return {
    full_name: text(record, 'full_name', ''),
    name: text(record, 'name', ''),
    description: optional('description'),
    language: optional('language'),
    default_branch: text(record, 'default_branch', ''),
    html_url: text(record, 'html_url', ''),
    clone_url: text(record, 'clone_url', ''),
    private: record.private === true,
  };
}
