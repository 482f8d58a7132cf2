// What the agents step knows of the agent CLIs and cloud models, and how it counts and words them.
import type { AdapterHealth } from '../../shell/records/serverRecords';
import type { LocalAdapterId } from '../adapterRequests';

export const cliSignInHints: Readonly<Record<LocalAdapterId, string>> = {
  claude: 'Claude Pro or Max subscription -- run claude and sign in',
  gemini: 'Google OAuth -- gemini auth login',
  codex: 'ChatGPT OAuth -- codex login',
};

export interface CloudModel {
  displayName: string;
  key: string;
}

export const cloudModelList: readonly CloudModel[] = [
  { displayName: 'Gemma 4 26B', key: 'cloud:gemma-4-26b' },
  { displayName: 'Qwen Coder 32B', key: 'cloud:qwen-coder-32b' },
  { displayName: 'Qwen 3 30B', key: 'cloud:qwen3-30b' },
  { displayName: 'DeepSeek R1 32B', key: 'cloud:deepseek-r1-32b' },
  { displayName: 'Llama 3.3 70B', key: 'cloud:llama-3.3-70b' },
  { displayName: 'Llama 4 Scout', key: 'cloud:llama-4-scout-17b' },
  { displayName: 'Kimi K2.5', key: 'cloud:kimi-k2.5' },
  { displayName: 'GPT-OSS 20B', key: 'cloud:gpt-oss-20b' },
  { displayName: 'Mistral Small', key: 'cloud:mistral-small-24b' },
];

const cloudPrefix = 'cloud:';
export const isCloudEntry = (adapter: AdapterHealth) => adapter.name.startsWith(cloudPrefix);

/** Every usable local entry, custom agents included, not only the three rows. */
export function localCliCount(adapters: readonly AdapterHealth[]): number {
  return adapters.filter((adapter) => !isCloudEntry(adapter) && adapter.available).length;
}

const clis = (count: number) => `${count} CLI${count > 1 ? 's' : ''}`;

/** What follows "Kestrune works with locally installed agent CLIs." */
export function detectionText(scanning: boolean, scanDone: boolean, count: number): string {
  if (scanning) return ' Scanning...';
  if (count > 0) return ` ${count} local CLI${count > 1 ? 's' : ''} detected.`;
  if (scanDone) return ' None detected yet -- install any below.';
  return '';
}

export function continueLabel(count: number): string {
  return count > 0 ? `Continue with ${clis(count)}` : 'Continue anyway';
}
