// The Floor's lanes and the texts of its header and swarm cards, worked out from the runs and
// swarms as the store and the sidecar hand them over.
import type { Swarm } from '../../shell/records/goalWorkspaceRecords';
import type { PoolStatus } from '../../shell/records/serverRecords';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';

export type LaneKey = 'spec' | 'implement' | 'frontend' | 'review';

export interface FloorLanes {
  /** Run ids per lane, in the store's order. */
  spec: string[];
  implement: string[];
  frontend: string[];
  review: string[];
  runningCount: number;
}

export const laneTitles: ReadonlyArray<readonly [LaneKey, string]> = [
  ['spec', 'Spec'],
  ['implement', 'Implement'],
  ['frontend', 'Frontend'],
  ['review', 'Review'],
];

const specRoles: readonly string[] = ['spec', 'test_spec', 'security_spec'];

/** A run waiting for review stands in its role's lane and in the Review lane. */
export function floorLanes(runs: readonly Pick<AgentRun, 'id' | 'pipelineRole' | 'status'>[]): FloorLanes {
  const lanes: FloorLanes = { spec: [], implement: [], frontend: [], review: [], runningCount: 0 };
  for (const run of runs) {
    if (specRoles.includes(run.pipelineRole)) lanes.spec.push(run.id);
    else if (run.pipelineRole === 'implement') lanes.implement.push(run.id);
    else if (run.pipelineRole === 'frontend') lanes.frontend.push(run.id);
    if (run.status === 'awaiting_review') lanes.review.push(run.id);
    if (run.status === 'running') lanes.runningCount += 1;
  }
  return lanes;
}

const signatures = new WeakMap<readonly AgentRun[], string>();

/**
 * What the lanes depend on (each run's id, role and status), as one text: a patch of a run's
 * output or tokens leaves it unchanged, so the lanes are not worked out again for it.
 */
export function laneSignature(runs: readonly AgentRun[]): string {
  let signature = signatures.get(runs);
  if (signature === undefined) {
    signature = runs.map((run) => `${run.id}\u0000${run.pipelineRole}\u0000${run.status}`).join('\u0001');
    signatures.set(runs, signature);
  }
  return signature;
}

const indexes = new WeakMap<readonly AgentRun[], Map<string, AgentRun>>();

/** The run of that id; the index is built once per list, however many cards look a run up. */
export function runById(runs: readonly AgentRun[], id: string): AgentRun | undefined {
  let index = indexes.get(runs);
  if (index === undefined) {
    index = new Map(runs.map((run) => [run.id, run]));
    indexes.set(runs, index);
  }
  return index.get(id);
}

export function isFloorEmpty(lanes: FloorLanes, swarms: readonly Swarm[]): boolean {
  return (
    swarms.length === 0 &&
    lanes.spec.length === 0 &&
    lanes.implement.length === 0 &&
    lanes.frontend.length === 0 &&
    lanes.review.length === 0
  );
}

/** The swarms' partitions that are running, over all swarms. */
export function runningSwarmAgents(swarms: readonly Swarm[]): number {
  let count = 0;
  for (const swarm of swarms) count += swarm.partitions.filter((partition) => partition.status === 'running').length;
  return count;
}

export function agentCountText(runningCount: number, swarmAgents: number): string {
  const text = `${runningCount} ${runningCount === 1 ? 'agent' : 'agents'} running`;
  return swarmAgents > 0 ? `${text} (${swarmAgents} swarm)` : text;
}

export function poolStatusText(pool: Pick<PoolStatus, 'active' | 'maxConcurrent' | 'queued'>): string {
  const text = `${pool.active}/${pool.maxConcurrent} slots used`;
  return pool.queued > 0 ? `${text} · ${pool.queued} queued` : text;
}

/** Thousands with one decimal: 1500 gives "1.5". */
export function thousands(count: number): string {
  return (count / 1000).toFixed(1);
}

export function partitionTokens(tokensUsed: number): string {
  return tokensUsed === 0 ? '--' : `${thousands(tokensUsed)}k`;
}

export interface SwarmSummary {
  line: string;
  color: string;
  tokenTotal: number;
}

export function swarmSummary(swarm: Swarm): SwarmSummary {
  let running = 0;
  let verified = 0;
  let failed = 0;
  let tokenTotal = 0;
  for (const partition of swarm.partitions) {
    if (partition.status === 'running') running += 1;
    else if (partition.status === 'verified') verified += 1;
    else if (partition.status === 'failed') failed += 1;
    tokenTotal += partition.tokensUsed;
  }
  const of = (line: string, color: string): SwarmSummary => ({ line, color, tokenTotal });
  switch (swarm.status) {
    case 'running':
      return of(`${running}/${swarm.agentCount} agents active`, theme.accent);
    case 'merging':
      return of(`Merging: ${verified}/${swarm.agentCount} verified`, theme.accent);
    case 'verifying':
      return of('Running combined verification...', theme.accent);
    case 'reconciling':
      return of(`Resolving ${swarm.conflicts.length} conflict(s)...`, theme.textDim);
    case 'complete':
      return of('Complete', theme.success);
    case 'failed':
      return of(`Failed (${failed} partition(s))`, theme.error);
    default:
      return of(swarm.status, theme.textDim);
  }
}

export function partitionColor(status: string): string {
  if (status === 'verified') return theme.success;
  if (status === 'running') return theme.accent;
  if (status === 'failed') return theme.error;
  return theme.textDim;
}
