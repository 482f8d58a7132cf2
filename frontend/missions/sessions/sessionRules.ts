// What the sessions view computes: its records read from the sidecar's answers, the runs query,
// the external filter, the chip counts and how a followed run's live events grow its transcript.
import type { LiveEvent } from '../../shell/eventStream';
import { asRecord, boolean, nullableText, number, text } from '../../shell/records/fields';
import type { TranscriptMessage } from './SessionDisplay';

export interface SessionRun {
  id: string;
  adapter: string;
  isCloud: boolean;
  cloudModel: string | null;
  status: string;
  startedAt: string;
  endedAt: string | null;
  taskId: string | null;
  taskTitle: string | null;
  goalTitle: string | null;
  messageCount: number;
  tokensIn: number;
  tokensOut: number;
  pipelineRole: string;
  errorMessage: string | null;
}

export interface DiscoveredSession {
  id: string;
  adapter: string;
  status: string;
  summary: string | null;
  projectDir: string;
  gitBranch: string | null;
  messageCount: number;
  tokenEstimate: number;
  startedAt: string;
  lastModifiedAt: string;
  sourcePath: string;
  /** The server's word that a chat can go on with the session here; Take Over is offered only then. */
  canTakeOver: boolean;
}

export interface AdapterHealth {
  name: string;
  available: boolean;
  version?: string;
}

export function readSessionRun(value: unknown): SessionRun | null {
  const record = asRecord(value);
  if (!record || typeof record.id !== 'string') return null;
  return {
    id: record.id,
    adapter: text(record, 'adapter', ''),
    isCloud: boolean(record, 'isCloud', false),
    cloudModel: nullableText(record, 'cloudModel'),
    status: text(record, 'status', ''),
    startedAt: text(record, 'startedAt', ''),
    endedAt: nullableText(record, 'endedAt'),
    taskId: nullableText(record, 'taskId'),
    taskTitle: nullableText(record, 'taskTitle'),
    goalTitle: nullableText(record, 'goalTitle'),
    messageCount: number(record, 'messageCount', 0),
    tokensIn: number(record, 'tokensIn', 0),
    tokensOut: number(record, 'tokensOut', 0),
    pipelineRole: text(record, 'pipelineRole', ''),
    errorMessage: nullableText(record, 'errorMessage'),
  };
}

export function readDiscoveredSession(value: unknown): DiscoveredSession | null {
  const record = asRecord(value);
  if (!record || typeof record.id !== 'string') return null;
  return {
    id: record.id,
    adapter: text(record, 'adapter', ''),
    status: text(record, 'status', ''),
    summary: nullableText(record, 'summary'),
    projectDir: text(record, 'projectDir', ''),
    gitBranch: nullableText(record, 'gitBranch'),
    messageCount: number(record, 'messageCount', 0),
    tokenEstimate: number(record, 'tokenEstimate', 0),
    startedAt: text(record, 'startedAt', ''),
    lastModifiedAt: text(record, 'lastModifiedAt', ''),
    sourcePath: text(record, 'sourcePath', ''),
    canTakeOver: boolean(record, 'canTakeOver', false),
  };
}

export function readAdapterHealth(value: unknown): AdapterHealth | null {
  const record = asRecord(value);
  if (!record || typeof record.name !== 'string') return null;
  return { name: record.name, available: boolean(record, 'available', false), version: text(record, 'version') };
}

export function readTranscriptMessage(value: unknown): TranscriptMessage | null {
  const record = asRecord(value);
  if (!record) return null;
  const toolUse = asRecord(record.toolUse);
  return {
    role: text(record, 'role', ''),
    content: text(record, 'content', ''),
    timestamp: text(record, 'timestamp'),
    ts: text(record, 'ts'),
    toolName: text(record, 'toolName'),
    toolUse: toolUse ? { name: text(toolUse, 'name') } : undefined,
  };
}

/** The view's two lists: Kestrune's own runs and the agents' sessions found on disk. */
export type SessionsTab = 'internal' | 'external';

/** What the rows and the detail pane of an agent's session can start. */
export interface SessionActions {
  importSession: (session: DiscoveredSession) => Promise<void>;
  takeOver: (session: DiscoveredSession) => Promise<void>;
}

export type SortField = 'date' | 'tokens' | 'adapter' | 'duration';
export type SortOrder = 'desc' | 'asc';

/** The runs request's query, its keys in the sidecar's order. */
export function runsQuery(filter: string, search: string, sort: SortField, order: SortOrder): string {
  const query = new URLSearchParams();
  if (filter !== 'all') query.set('adapter', filter);
  const trimmed = search.trim();
  if (trimmed !== '') query.set('q', trimmed);
  query.set('sort', sort);
  query.set('order', order);
  query.set('limit', '100');
  return query.toString();
}

/** A click on a sort button: the active field flips its order, another field starts descending. */
export function nextSort(current: { field: SortField; order: SortOrder }, clicked: SortField): { field: SortField; order: SortOrder } {
  if (current.field !== clicked) return { field: clicked, order: 'desc' };
  return { field: clicked, order: current.order === 'desc' ? 'asc' : 'desc' };
}

export function filterSessions(sessions: DiscoveredSession[], filter: string, search: string): DiscoveredSession[] {
  const byAdapter = filter === 'all' ? sessions : sessions.filter((session) => session.adapter === filter);
  if (search.trim() === '') return byAdapter;
  const needle = search.toLowerCase();
  return byAdapter.filter((session) =>
    [session.summary ?? '', session.projectDir, session.gitBranch ?? '', session.adapter].some((field) =>
      field.toLowerCase().includes(needle),
    ),
  );
}

export const chipKeys = ['all', 'claude', 'gemini', 'codex'] as const;

export function runCounts(runs: SessionRun[]): Record<string, number> {
  const counts: Record<string, number> = { all: runs.length };
  for (const run of runs) {
    const key = run.isCloud ? 'cloud' : run.adapter;
    counts[key] = (counts[key] ?? 0) + 1;
  }
  return counts;
}

export function sessionCounts(sessions: DiscoveredSession[]): Record<string, number> {
  const counts: Record<string, number> = { all: sessions.length };
  for (const session of sessions) counts[session.adapter] = (counts[session.adapter] ?? 0) + 1;
  return counts;
}

/** The detected agents' version text: white space runs made one blank, cut to 30 characters. */
export function versionText(version: string): string {
  return version.replace(/\s+/g, ' ').slice(0, 30);
}

export function lastSegment(folder: string): string {
  return folder.slice(folder.lastIndexOf('/') + 1);
}

export interface FollowTarget {
  runId: string;
  /** Null for a run without a task: it is followed by its run id alone. */
  taskId: string | null;
}

export type FollowOutcome =
  | { kind: 'ignore' }
  | { kind: 'messages'; messages: TranscriptMessage[] }
  | { kind: 'end'; status: string };

const endingStatuses = new Set(['completed', 'done', 'failed', 'cancelled']);

function eventTime(event: LiveEvent, now: () => string): string {
  return typeof event.ts === 'string' && event.ts !== '' ? event.ts : now();
}

function withText(messages: TranscriptMessage[], addition: string, time: string): TranscriptMessage[] {
  const last = messages[messages.length - 1];
  if (last && last.role === 'agent')
    return [...messages.slice(0, -1), { ...last, content: `${last.content ?? ''}${addition}` }];
  return [...messages, { role: 'agent', content: addition, timestamp: time }];
}

/** What one live event does to a followed run's transcript. */
export function followEvent(
  target: FollowTarget,
  messages: TranscriptMessage[],
  event: LiveEvent,
  now: () => string = () => new Date().toISOString(),
): FollowOutcome {
  const field = (key: string) => (typeof event[key] === 'string' ? (event[key] as string) : '');
  const ofTask = target.taskId !== null && event.taskId === target.taskId;
  const ofRun = event.runId === target.runId;
  switch (event.type) {
    case 'agent:stdout':
      return ofRun ? { kind: 'messages', messages: withText(messages, field('data'), eventTime(event, now)) } : { kind: 'ignore' };
    case 'chat:stream':
      return ofTask ? { kind: 'messages', messages: withText(messages, field('delta'), eventTime(event, now)) } : { kind: 'ignore' };
    case 'chat:message':
      if (!ofTask) return { kind: 'ignore' };
      return {
        kind: 'messages',
        messages: [...messages, { role: event.role === 'user' ? 'hitl' : 'agent', content: field('content'), timestamp: eventTime(event, now) }],
      };
    case 'agent:complete':
      return ofRun ? { kind: 'end', status: 'completed' } : { kind: 'ignore' };
    case 'task:status_changed':
      return ofTask && endingStatuses.has(field('status')) ? { kind: 'end', status: field('status') } : { kind: 'ignore' };
    default:
      return { kind: 'ignore' };
  }
}
