// How the observatory writes its figures; the sidecar computes them, these only format.

export type LedgerRange = '1d' | '7d' | '30d';

export const ledgerRanges: ReadonlyArray<{ id: LedgerRange; label: string; spanMs: number }> = [
  { id: '1d', label: 'Today', spanMs: 86_400_000 },
  { id: '7d', label: '7 days', spanMs: 604_800_000 },
  { id: '30d', label: '30 days', spanMs: 2_592_000_000 },
];

/** The start of the period as a query value: "Today" is the last 24 hours, not the calendar day. */
export function rangeSince(range: LedgerRange, now: number = Date.now()): string {
  const span = ledgerRanges.find((entry) => entry.id === range)?.spanMs ?? 86_400_000;
  return encodeURIComponent(new Date(now - span).toISOString());
}

/** A ratio as a whole percentage, halves up and unclamped. */
export function formatRatio(ratio: number): string {
  return `${Math.round(ratio * 100)}%`;
}

export function formatTokenCount(count: number): string {
  if (count > 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count > 1_000) return `${Math.round(count / 1_000)}k`;
  return String(count);
}

export function formatStageDuration(milliseconds: number): string {
  if (milliseconds < 60_000) return `${Math.round(milliseconds / 1_000)}s`;
  if (milliseconds < 3_600_000) return `${Math.round(milliseconds / 60_000)}m`;
  return `${(milliseconds / 3_600_000).toFixed(1)}h`;
}

/** A bar's own right-hand text when it is given none. */
export function barValueText(value: number): string {
  return value > 1_000 ? `${Math.round(value / 1_000)}k` : String(value);
}

/** The filled share of a bar, in per cent. */
export function barPercent(value: number, max: number): number {
  return max > 0 ? Math.min(100, (value / max) * 100) : 0;
}
