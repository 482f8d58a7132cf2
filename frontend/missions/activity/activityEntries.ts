// The activity list's request and how its entries read.
import { asRecord, text } from '../../shell/records/fields';

export type ActivitySource = 'all' | 'audit' | 'transcript';
export const activityAgents = ['claude', 'gemini', 'codex'] as const;

export interface ActivityEntry {
  id: string;
  source: string;
  type: string;
  adapter?: string;
  ts: string;
  entityId?: string;
  content: string;
}

export interface ActivityFilters {
  search: string;
  source: ActivitySource;
  agent: string;
}

/** The query in its fixed order: q (as typed, when not empty), type, adapter, then limit. */
export function activityPath({ search, source, agent }: ActivityFilters): string {
  const query = new URLSearchParams();
  if (search !== '') query.set('q', search);
  if (source !== 'all') query.set('type', source);
  if (agent !== '') query.set('adapter', agent);
  query.set('limit', '100');
  return `/api/activity?${query.toString()}`;
}

export function readActivityEntry(value: unknown): ActivityEntry | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    source: text(record, 'source', ''),
    type: text(record, 'type', ''),
    adapter: text(record, 'adapter') || undefined,
    ts: text(record, 'ts', ''),
    entityId: text(record, 'entityId') || undefined,
    content: text(record, 'content', ''),
  };
}

/** An audit entry's type with blanks for underscores; a transcript's role as it stands. */
export function activityTitle(entry: Pick<ActivityEntry, 'source' | 'type'>): string {
  return entry.source === 'audit' ? entry.type.replaceAll('_', ' ') : entry.type;
}

/** Whole days, hours or minutes ago; an unreadable or future time reads "just now". */
export function activityAge(ts: string, now: number = Date.now()): string {
  const then = Date.parse(ts);
  if (Number.isNaN(then) || then > now) return 'just now';
  const minutes = Math.floor((now - then) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days}d ago`;
  if (hours > 0) return `${hours}h ago`;
  if (minutes > 0) return `${minutes}m ago`;
  return 'just now';
}
