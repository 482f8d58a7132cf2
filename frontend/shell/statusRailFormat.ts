// Texts of the status rail's chips.

const msPerMinute = 60_000;

/** A remaining build time: "45m" under an hour, else "1h 30m". */
export function formatTimeToBuild(ms: number): string {
  const minutes = Math.floor(ms / msPerMinute);
  const hours = Math.floor(minutes / 60);
  return hours > 0 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
}

/** An adapter's token count: "999", "2k", "1.5M". */
export function formatTokenCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${Math.round(n / 1000)}k`;
  return String(n);
}

/** The tokens of all known runs: thousands above 1000 and no millions step, so 2,500,000 is "2500k". */
export function formatTokenTotal(total: number): string {
  return total > 1000 ? `${Math.round(total / 1000)}k` : String(total);
}

const shortLabels: ReadonlyMap<string, string> = new Map([
  ['claude', 'CL'],
  ['gemini', 'GM'],
  ['codex', 'CX'],
]);

export function adapterShortLabel(adapter: string): string {
  return shortLabels.get(adapter) ?? adapter.slice(0, 2).toUpperCase();
}

/** How long a sidecar-restart notice stays: the back-off and two seconds, at least five seconds. */
export function restartNoticeMs(backoffMs: number): number {
  return Math.max(backoffMs + 2000, 5000);
}
