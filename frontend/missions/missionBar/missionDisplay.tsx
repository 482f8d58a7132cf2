// The mission bar's small display pieces: agent and mode badges, token, time and age texts, and
// the rough cost of a run's tokens.
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';

const pillStyle = {
  display: 'inline-flex',
  alignItems: 'center',
  padding: '1px 7px',
  borderRadius: 999,
  fontSize: 11,
  fontFamily: theme.fontMono,
  whiteSpace: 'nowrap',
} as const;

export function AdapterBadge({ adapter, dimmed = false }: { adapter: string; dimmed?: boolean }) {
  const color = adapterColor(adapter);
  const look = dimmed
    ? { color: theme.textDim, background: 'rgba(255,255,255,0.02)', border: `1px solid ${theme.border}` }
    : { color, background: `${color}15`, border: `1px solid ${color}25` };
  return (
    <span data-testid="adapter-badge" style={{ ...pillStyle, ...look }}>
      {adapter}
    </span>
  );
}

export interface ModeLook {
  label: string;
  description: string;
  color: string;
  background: string;
}

export const missionModes = ['standard', 'research', 'audit', 'plan'] as const;

const modeLooks: Record<(typeof missionModes)[number], ModeLook> = {
  standard: {
    label: 'Standard',
    description: 'Concise, direct answers',
    color: theme.textMuted,
    background: `${theme.textMuted}12`,
  },
  research: {
    label: 'Research',
    description: 'Structured document with sources',
    color: theme.claude,
    background: `${theme.claude}18`,
  },
  audit: {
    label: 'Audit',
    description: 'Security analysis with OWASP categories',
    color: theme.warn,
    background: `${theme.warn}18`,
  },
  plan: { label: 'Plan', description: 'Step-by-step actionable plan', color: theme.success, background: `${theme.success}18` },
};

/** How a mode is drawn; any value but the four is drawn as standard. */
export function modeLook(mode: string): ModeLook {
  return (missionModes as readonly string[]).includes(mode)
    ? modeLooks[mode as (typeof missionModes)[number]]
    : modeLooks.standard;
}

export function ModeBadge({ mode }: { mode: string }) {
  const look = modeLook(mode);
  return <span style={{ ...pillStyle, color: look.color, background: look.background }}>{look.label}</span>;
}

export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return String(count);
}

export function formatElapsed(milliseconds: number): string {
  const seconds = Math.floor(milliseconds / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return `${hours}h${minutes % 60}m`;
  if (minutes > 0) return `${minutes}m${seconds % 60}s`;
  return `${seconds}s`;
}

const agoUnits: Array<[number, string]> = [
  [7 * 24 * 3_600_000, 'w ago'],
  [24 * 3_600_000, 'd ago'],
  [3_600_000, 'h ago'],
  [60_000, 'm ago'],
];

export function formatAgo(time: string, now: number = Date.now()): string {
  if (!time) return '';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return '';
  const difference = now - at;
  for (const [unit, suffix] of agoUnits) {
    const count = Math.floor(difference / unit);
    if (count > 0) return `${count}${suffix}`;
  }
  return 'just now';
}

/** US dollars per million tokens. The demo agent asks no model service, so its missions cost nothing. */
export const adapterTokenRates: Record<string, { input: number; output: number }> = {
  claude: { input: 3, output: 15 },
  codex: { input: 1.1, output: 4.4 },
  gemini: { input: 1.25, output: 10 },
  demo: { input: 0, output: 0 },
};

export function estimateCost(adapter: string, tokensIn: number, tokensOut: number): string {
  const rates = Object.hasOwn(adapterTokenRates, adapter) ? adapterTokenRates[adapter] : adapterTokenRates.claude;
  const { input, output } = rates as { input: number; output: number };
  const cost = (tokensIn / 1_000_000) * input + (tokensOut / 1_000_000) * output;
  if (cost === 0) return '';
  if (cost < 0.001) return '<$0.001';
  if (cost < 0.01) return `$${cost.toFixed(3)}`;
  return `$${cost.toFixed(2)}`;
}
