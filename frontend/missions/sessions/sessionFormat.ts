// The texts of the sessions view: ages, token counts, durations and clock times, and fenced code
// in a transcript cut out of its plain text.

/** How long ago `time` was, from `now` (milliseconds). */
export function formatSessionAgo(time: string, now: number = Date.now()): string {
  const elapsed = now - Date.parse(time);
  if (!(elapsed >= 0)) return 'just now';
  const seconds = Math.floor(elapsed / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 1) return `${days} days ago`;
  if (days === 1) return 'yesterday';
  if (hours > 0) return `${hours}h ${minutes % 60}m ago`;
  if (minutes > 0) return `${minutes} min ago`;
  if (seconds > 10) return `${seconds}s ago`;
  return 'just now';
}

export function formatTokenCount(count: number): string {
  if (count > 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count > 1_000) return `${Math.round(count / 1_000)}k`;
  return String(count);
}

/** "active" while a run has no end; an end before the start gives no text. */
export function formatRunDuration(start: string, end: string | null | undefined): string {
  if (end === null || end === undefined || end === '') return 'active';
  const elapsed = Date.parse(end) - Date.parse(start);
  if (!(elapsed >= 0)) return '';
  const seconds = Math.floor(elapsed / 1000);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return `${hours}h ${minutes % 60}m`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

export function formatClockTime(time: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return '';
  try {
    return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  } catch {
    return '';
  }
}

export type TextPart = { kind: 'text'; text: string } | { kind: 'code'; language: string; code: string };

const fencedBlock = /```(\w*)\n([\s\S]*?)```/g;

/** The text as plain parts and fenced code blocks; an unclosed fence stays plain text. */
export function splitCodeBlocks(text: string): TextPart[] {
  if (text === '') return [{ kind: 'text', text }];
  const parts: TextPart[] = [];
  let from = 0;
  for (const match of text.matchAll(fencedBlock)) {
    const at = match.index ?? 0;
    if (at > from) parts.push({ kind: 'text', text: text.slice(from, at) });
    parts.push({ kind: 'code', language: match[1] ?? '', code: match[2] ?? '' });
    from = at + match[0].length;
  }
  if (from < text.length) parts.push({ kind: 'text', text: text.slice(from) });
  return parts;
}

export const foldLength = 800;

/** What a message body shows: folded to its first 800 characters unless unfolded. */
export function shownContent(content: string, unfolded: boolean): { text: string; hidden: number } {
  if (content.length <= foldLength || unfolded) return { text: content, hidden: 0 };
  return { text: content.slice(0, foldLength), hidden: content.length - foldLength };
}
