// What the Agent Connections section says about the adapters the sidecar reports.
import type { AdapterHealth } from '../shell/records/serverRecords';
import { localAdapterIds, type LocalAdapterId } from './adapterRequests';

/** The maker named beside each CLI's install link. */
export const cliMakers: Record<LocalAdapterId, string> = { claude: 'Anthropic', gemini: 'Google', codex: 'OpenAI' };

/** The cloud models in the order of their chips. */
export const cloudModelIds = [
  'gemma-4-26b',
  'qwen-coder-32b',
  'qwen3-30b',
  'deepseek-r1-32b',
  'llama-3.3-70b',
  'llama-4-scout-17b',
  'kimi-k2.5',
  'gpt-oss-20b',
  'mistral-small-24b',
] as const;

export const cloudPrefix = 'cloud:';

function availableLocalClis(adapters: readonly AdapterHealth[]): number {
  return adapters.filter((adapter) => (localAdapterIds as readonly string[]).includes(adapter.name) && adapter.available).length;
}

export function connectionsSubtitle(adapters: readonly AdapterHealth[]): string {
  if (adapters.length === 0) return 'Checking for local agent CLIs...';
  const count = availableLocalClis(adapters);
  if (count === 0) return 'No agent CLIs detected. Install at least one to start building.';
  if (count === 1) return '1 CLI detected. Others are optional.';
  return `${count} CLIs detected.`;
}

/** The "No agent CLIs found" notice shows once an answer came and none of the three is available. */
export function showsNoCliNotice(adapters: readonly AdapterHealth[]): boolean {
  return adapters.length > 0 && availableLocalClis(adapters) === 0;
}

export function cloudEntries(adapters: readonly AdapterHealth[]): AdapterHealth[] {
  return adapters.filter((adapter) => adapter.name.startsWith(cloudPrefix));
}

/** An address as the link shows it: without its scheme and the two slashes after it. */
export function addressWithoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
}
