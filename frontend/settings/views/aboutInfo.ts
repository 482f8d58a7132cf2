// What the About dialog reads and how it writes it out.
import type { AdapterHealth, ServerHealth } from '../../shell/records/serverRecords';

/** Display names of the cloud models the sidecar offers; any other shows its raw name. */
export const cloudModelLabels: Readonly<Record<string, string>> = {
  'cloud:gemma-4-26b': 'Gemma 4 26B',
  'cloud:qwen-coder-32b': 'Qwen 2.5 Coder 32B',
  'cloud:qwen3-30b': 'Qwen 3 30B',
  'cloud:deepseek-r1-32b': 'DeepSeek R1 32B',
  'cloud:llama-3.3-70b': 'Llama 3.3 70B',
  'cloud:llama-4-scout-17b': 'Llama 4 Scout 17B',
  'cloud:kimi-k2.5': 'Kimi K2.5',
  'cloud:gpt-oss-20b': 'GPT-OSS 20B',
  'cloud:mistral-small-24b': 'Mistral Small 24B',
};

export function cloudModelLabel(name: string): string {
  return cloudModelLabels[name] ?? name;
}

/** Seconds as "59s", "1m 1s" or "1h 1m". */
export function formatUptime(seconds: number): string {
  const whole = Math.floor(seconds);
  if (whole < 60) return `${whole}s`;
  if (whole < 3600) return `${Math.floor(whole / 60)}m ${whole % 60}s`;
  return `${Math.floor(whole / 3600)}h ${Math.floor((whole % 3600) / 60)}m`;
}

const platformNames: Readonly<Record<string, string>> = { darwin: 'macOS', win32: 'Windows', linux: 'Linux' };

/** The sidecar's platform by its common name, with the architecture; the browser's own without one. */
export function formatPlatform(
  health: Pick<ServerHealth, 'platform' | 'arch'> | null,
  browserPlatform: string = navigator.platform,
): string {
  if (!health?.platform) return browserPlatform;
  const name = platformNames[health.platform.toLowerCase()] ?? health.platform;
  return health.arch ? `${name} (${health.arch})` : name;
}

/** The adapters of an answer with `adapters` or of a bare list, split into local tools and cloud models. */
export function splitAdapters(answer: unknown): { local: AdapterHealth[]; cloud: AdapterHealth[] } {
  const listed: unknown = Array.isArray(answer) ? answer : (answer as { adapters?: unknown } | null)?.adapters;
  const adapters = (Array.isArray(listed) ? listed : []).filter(
    (entry): entry is AdapterHealth => typeof (entry as AdapterHealth | null)?.name === 'string',
  );
  return {
    local: adapters.filter((adapter) => !adapter.name.startsWith('cloud:')),
    cloud: adapters.filter((adapter) => adapter.name.startsWith('cloud:')),
  };
}
