// The agent card's colours and short texts.
import { theme } from '../../shell/theme';

export const defaultContextTokens = 200_000;

/** Above 1000 the count in thousands, halves rounded up: 1500 gives "2k"; 1000 stays "1000". */
export function shortTokenCount(total: number): string {
  return total > 1000 ? `${Math.round(total / 1000)}k` : String(total);
}

/** From `startedAt` to `now`: "45s", "3m12s", "1h5m". A time that cannot be read counts as now. */
export function elapsedText(startedAt: string, now: number): string {
  const started = Date.parse(startedAt);
  const seconds = Number.isNaN(started) ? 0 : Math.max(0, Math.floor((now - started) / 1000));
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return `${hours}h${minutes % 60}m`;
  if (minutes > 0) return `${minutes}m${seconds % 60}s`;
  return `${seconds}s`;
}

/** How long a run has worked: from its start to its end, or to `now` while it has not ended. */
export function runElapsedText(run: { startedAt: string; finishedAt?: string }, now: number): string {
  const finished = run.finishedAt ? Date.parse(run.finishedAt) : Number.NaN;
  return elapsedText(run.startedAt, Number.isNaN(finished) ? now : finished);
}

export interface ContextBarLook {
  percent: number;
  color: string;
}

export function contextBarLook(tokens: number, maxTokens: number, adapterColor: string): ContextBarLook {
  const percent = Math.min((tokens / maxTokens) * 100, 100);
  const color = percent > 85 ? theme.error : percent > 65 ? theme.warn : adapterColor;
  return { percent, color };
}

export function runStatusColor(status: string): string {
  switch (status) {
    case 'running':
      return theme.running;
    case 'awaiting_review':
      return theme.warn;
    case 'approved':
    case 'done':
      return theme.success;
    case 'failed':
    case 'verify_failed':
      return theme.error;
    case 'compacted':
      return '#a855f7';
    default:
      return theme.textDim;
  }
}

const templateColors: Readonly<Record<string, string>> = {
  role: '#60a5fa',
  industry: '#c084fc',
  task: '#34d399',
  design: '#fbbf24',
};

/** Null for a category without a colour of its own. */
export function templateCategoryColor(category: string): string | null {
  return Object.hasOwn(templateColors, category) ? templateColors[category]! : null;
}

const gateStatuses: readonly string[] = ['running', 'awaiting_review', 'approved', 'done', 'verify_failed'];

export function showsGates(status: string): boolean {
  return gateStatuses.includes(status);
}

/** "awaiting_review" reads "awaiting review": only the first underscore becomes a blank. */
export function firstUnderscoreAsBlank(text: string): string {
  return text.replace('_', ' ');
}
