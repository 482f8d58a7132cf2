// The vault's records and how their figures read.
import { theme } from '../../../shell/theme';

export interface ReplayDecision {
  id: string;
  type: string;
  timestamp: string;
  decision: string;
  rationale: string;
  affectedFiles?: string[];
  alternatives?: Array<{ option: string; rejectedBecause: string }>;
  flaggedAsDeviation: boolean;
  securitySpecRef?: string;
}

export interface ReplayFile {
  task: { id: string; title: string; goalTitle: string };
  pipeline: { stage: string; agent: string; tokensIn: number; tokensOut: number };
  decisions: ReplayDecision[];
}

export interface MissionResult {
  id: string;
  intent?: string;
  intentClass?: string;
  adapter?: string;
  mode?: string;
  tokensIn?: number;
  tokensOut?: number;
  durationMs?: number;
  resultContent?: string | null;
  resultSummary?: string | null;
  keyFindings?: unknown;
  patternGroup?: string | null;
  promotedToGoalId?: string | null;
  missionFileExportedAt?: string | null;
}

export const decisionTypeLabels: Readonly<Record<string, string>> = {
  architecture: 'architecture',
  implementation: 'implementation',
  deviation: 'deviation',
  security: 'security',
  rejection: 'rejection',
  assumption: 'assumption',
  task_start: 'start',
  task_complete: 'complete',
  file_change: 'file',
  verify: 'verify',
  review: 'review',
};

export const decisionTypeColors: Readonly<Record<string, string>> = {
  architecture: '#60a5fa',
  implementation: theme.accent,
  deviation: theme.error,
  security: theme.warn,
  rejection: theme.textMuted,
  assumption: '#a855f7',
  task_start: '#34d399',
  task_complete: '#22c55e',
  file_change: '#f59e0b',
  verify: '#06b6d4',
  review: '#8b5cf6',
};

export function decisionTypeLabel(type: string): string {
  return Object.hasOwn(decisionTypeLabels, type) ? decisionTypeLabels[type]! : type;
}

export function decisionTypeColor(type: string): string {
  return Object.hasOwn(decisionTypeColors, type) ? decisionTypeColors[type]! : theme.textMuted;
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** "<n>k tokens" of a replay, rounded to whole thousands however small. */
export function replayTokenText(pipeline: ReplayFile['pipeline'] | undefined): string {
  const total = count(pipeline?.tokensIn) + count(pipeline?.tokensOut);
  return `${Math.round(total / 1000)}k tokens`;
}

/** A mission's tokens: "999", "1.0k", "12.3k". */
export function missionTokenTotal(mission: Pick<MissionResult, 'tokensIn' | 'tokensOut'>): string {
  const total = count(mission.tokensIn) + count(mission.tokensOut);
  return total >= 1000 ? `${(total / 1000).toFixed(1)}k` : String(total);
}

/** A mission's duration in the list: "59s", "2m5s". */
export function missionDurationListText(durationMs: number | undefined): string {
  const ms = count(durationMs);
  if (ms >= 60_000) return `${Math.floor(ms / 60_000)}m${Math.floor((ms % 60_000) / 1000)}s`;
  return `${Math.floor(ms / 1000)}s`;
}

/** A mission's duration in the viewer: whole seconds, however long. */
export function missionDurationViewerText(durationMs: number | undefined): string {
  return `${Math.floor(count(durationMs) / 1000)}s`;
}
