// The goal workspace's records: specs (a goal's and a project's), swarms with their partitions,
// the changes of an isolated workspace, transcript messages and Quick Launch suggestions, each
// read with the defaults the views assume for missing fields.
import { asRecord, listOf, number, text } from './fields';

export interface Spec {
  id: string;
  goal_id: string;
  title: string;
  /** "spec", "test_spec", "security_spec", "implement", "frontend", "verify", "review" or "post_build_audit". */
  agent_role: string;
  /** "draft" or "generating" while written, "pending_review", "approved", "failed"; others shown as they come. */
  status: string;
  /** Empty until the agent has written it. */
  content: string;
  /** For a failed spec: how its run ended, in the agent's own words. */
  run_error?: string;
}

export function readSpec(value: unknown): Spec | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  const runError = text(record, 'run_error');
  return {
    id,
    goal_id: text(record, 'goal_id', ''),
    title: text(record, 'title', ''),
    agent_role: text(record, 'agent_role', ''),
    status: text(record, 'status', ''),
    content: text(record, 'content', ''),
    ...(runError ? { run_error: runError } : {}),
  };
}

/** A project's design document read back from its code: the latest run's output. */
export interface ProjectSpec {
  project_id: string;
  content: string;
  /** The run that wrote it. */
  run_id: string;
  created_at: string;
}

export function readProjectSpec(value: unknown): ProjectSpec | null {
  const record = asRecord(value);
  const runId = record && text(record, 'run_id');
  if (!record || !runId) return null;
  return {
    project_id: text(record, 'project_id', ''),
    content: text(record, 'content', ''),
    run_id: runId,
    created_at: text(record, 'created_at', ''),
  };
}

export interface SwarmPartition {
  id: string;
  adapter: string;
  description?: string;
  status: string;
  /** Its place among the swarm's partitions, from 0. */
  mergeOrder: number;
  tokensUsed: number;
}

export function readSwarmPartition(value: unknown): SwarmPartition | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    adapter: text(record, 'adapter', ''),
    description: text(record, 'description'),
    status: text(record, 'status', ''),
    mergeOrder: number(record, 'mergeOrder', 0),
    tokensUsed: number(record, 'tokensUsed', 0),
  };
}

export interface Swarm {
  id: string;
  /** "running", "reconciling", "merging", "verifying" while in progress, "complete", "failed". */
  status: string;
  agentCount: number;
  partitionStrategy: string;
  partitions: SwarmPartition[];
  /** Only their number is read. */
  conflicts: unknown[];
}

export function readSwarm(value: unknown): Swarm | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    status: text(record, 'status', ''),
    agentCount: number(record, 'agentCount', 0),
    partitionStrategy: text(record, 'partitionStrategy', 'auto'),
    partitions: listOf(record, 'partitions', readSwarmPartition),
    conflicts: Array.isArray(record.conflicts) ? record.conflicts : [],
  };
}

/** Swarms can be aborted while they are in progress. */
export function isSwarmInProgress(swarm: Pick<Swarm, 'status'>): boolean {
  return ['running', 'reconciling', 'merging', 'verifying'].includes(swarm.status);
}

export type SandboxChangeType = 'added' | 'deleted' | 'renamed' | 'modified';

export interface SandboxChange {
  path: string;
  changeType: SandboxChangeType;
  linesAdded: number;
  linesRemoved: number;
}

const changeTypes = new Set<string>(['added', 'deleted', 'renamed', 'modified']);

function count(record: Record<string, unknown>, key: string): number {
  const value = number(record, key, 0);
  return value > 0 ? Math.floor(value) : 0;
}

export function readSandboxChange(value: unknown): SandboxChange | null {
  const record = asRecord(value);
  const path = record && text(record, 'path');
  if (!record || !path) return null;
  const type = text(record, 'changeType', 'modified');
  return {
    path,
    changeType: changeTypes.has(type) ? (type as SandboxChangeType) : 'modified',
    linesAdded: count(record, 'linesAdded'),
    linesRemoved: count(record, 'linesRemoved'),
  };
}

export interface TranscriptMessage {
  /** The position in the transcript stands in when the message has no id. */
  id: string;
  role: string;
  content: string;
  ts?: string;
}

export type TranscriptSpeaker = 'agent' | 'human' | 'system';

/** "agent" and "assistant" are the agent's, "hitl" and "user" the human's; anything else is the system's. */
export function transcriptSpeaker(role: string): TranscriptSpeaker {
  if (role === 'agent' || role === 'assistant') return 'agent';
  if (role === 'hitl' || role === 'user') return 'human';
  return 'system';
}

/** A transcript comes as a bare array or under `data`; any other answer is an empty transcript. */
export function readTranscript(answer: unknown): TranscriptMessage[] {
  const list = Array.isArray(answer) ? answer : asRecord(answer)?.data;
  if (!Array.isArray(list)) return [];
  const messages: TranscriptMessage[] = [];
  list.forEach((entry, position) => {
    const record = asRecord(entry);
    if (!record) return;
    messages.push({
      id: text(record, 'id', String(position)),
      role: text(record, 'role', 'system'),
      content: text(record, 'content', ''),
      ts: text(record, 'ts'),
    });
  });
  return messages;
}

export interface QuickLaunchSuggestion {
  label: string;
  prompt: string;
}

/** The `suggestions` of an answer; an entry without a label or prompt, or repeating a label, is dropped. */
export function readQuickLaunchSuggestions(answer: unknown): QuickLaunchSuggestion[] {
  const seen = new Set<string>();
  return listOf(answer, 'suggestions', (entry) => {
    const record = asRecord(entry);
    const label = record && text(record, 'label');
    const prompt = record && text(record, 'prompt');
    if (!label || !prompt || seen.has(label)) return null;
    seen.add(label);
    return { label, prompt };
  });
}
