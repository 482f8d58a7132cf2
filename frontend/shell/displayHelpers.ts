// How every view shows agents, models, people and shortcut hints.
import { agentLabel } from './agentLabels';
import { theme } from './theme';

interface ModelLook {
  color: string;
  name?: string;
}

// Built-in adapters take the general name rule; cloud models have names and colours of their own.
const modelLooks: Readonly<Record<string, ModelLook>> = {
  claude: { color: theme.claude },
  gemini: { color: theme.gemini },
  codex: { color: theme.codex },
  'gemma-4-26b': { color: '#4285F4', name: 'Gemma 4' },
  'qwen-coder-32b': { color: '#FF6B35', name: 'Qwen Coder' },
  'qwen3-30b': { color: '#FF6B35', name: 'Qwen 3' },
  'llama-3.1-8b': { color: '#7B61FF', name: 'Llama' },
  'llama-3.3-70b': { color: '#7B61FF', name: 'Llama 3.3 70B' },
  'llama-4-scout-17b': { color: '#7B61FF', name: 'Llama 4 Scout' },
  'deepseek-r1-32b': { color: '#00D4AA', name: 'DeepSeek R1' },
  'kimi-k2.5': { color: '#FF4D8D', name: 'Kimi K2.5' },
  'gpt-oss-20b': { color: '#10A37F', name: 'GPT-OSS 20B' },
  'mistral-small-24b': { color: '#FF7000', name: 'Mistral Small' },
};

const cloudPrefix = 'cloud:';

function lookOf(id: string): ModelLook | undefined {
  return Object.hasOwn(modelLooks, id) ? modelLooks[id] : undefined;
}

/** The colour of an adapter, custom agent or model; the accent for anything without one. */
export function adapterColor(id?: string | null): string {
  if (!id) return theme.accent;
  return lookOf(id.toLowerCase().replace(cloudPrefix, ''))?.color ?? theme.accent;
}

/** The name to show for an adapter or model id: the sidecar's own for its agents. */
export function adapterDisplayName(id: string): string {
  const bare = id.replace(cloudPrefix, '');
  return agentLabel(bare) ?? lookOf(bare)?.name ?? bare.charAt(0).toUpperCase() + bare.slice(1);
}

/** "  ada   LOVELACE " → "Ada Lovelace". */
export function titleCase(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  return trimmed
    .split(/\s+/)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase())
    .join(' ');
}

/** Whether the page runs on an Apple system, by the browser's user-agent text. */
export function isApplePlatform(navigatorObject: { userAgent: string } | undefined): boolean {
  return navigatorObject !== undefined && navigatorObject.userAgent.includes('Macintosh');
}

/** The modifier named in shortcut hints; the handlers accept Ctrl and Command alike. */
export const modKeyLabel: 'Cmd' | 'Ctrl' = isApplePlatform(
  typeof navigator === 'undefined' ? undefined : navigator,
)
  ? 'Cmd'
  : 'Ctrl';
