import { describe, expect, it } from 'vitest';
import type { Swarm, SwarmPartition } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import {
  agentCountText,
  floorLanes,
  isFloorEmpty,
  laneSignature,
  partitionTokens,
  poolStatusText,
  runningSwarmAgents,
  swarmSummary,
} from './floorLanes';

const run = (id: string, pipelineRole: string, status = 'running') => ({ id, pipelineRole, status });
const partition = (id: string, status: string, tokensUsed = 0): SwarmPartition => ({ id, adapter: 'claude', status, mergeOrder: 0, tokensUsed });
const swarm = (status: string, partitions: SwarmPartition[], conflicts: unknown[] = []): Swarm => ({
  id: 'swarm-1',
  status,
  agentCount: 3,
  partitionStrategy: 'auto',
  partitions,
  conflicts,
});

describe('the floor lanes', () => {
  it('puts runs by role, a run waiting for review also in Review, and other roles nowhere', () => {
    const lanes = floorLanes([
      run('a', 'spec'),
      run('b', 'test_spec', 'completed'),
      run('c', 'security_spec', 'awaiting_review'),
      run('d', 'implement', 'awaiting_review'),
      run('e', 'frontend'),
      run('f', 'verify'),
      run('g', 'review', 'failed'),
    ]);
    expect(lanes).toEqual({ spec: ['a', 'b', 'c'], implement: ['d'], frontend: ['e'], review: ['c', 'd'], runningCount: 3 });
  });

  it('shows the empty layout for runs of no lane alone, but not once a swarm is loaded', () => {
    const lanes = floorLanes([run('v', 'verify')]);
    expect(lanes.runningCount).toBe(1);
    expect(isFloorEmpty(lanes, [])).toBe(true);
    expect(isFloorEmpty(floorLanes([]), [swarm('running', [])])).toBe(false);
  });

  it('keeps the lanes signature when only output or tokens change', () => {
    const before = [{ ...run('a', 'spec'), adapter: 'claude', taskId: '', taskTitle: '', tokensIn: 0, tokensOut: 0, startedAt: '' }];
    const patched = [{ ...before[0]!, lastOutput: 'x', tokensIn: 9 }];
    expect(laneSignature(patched)).toBe(laneSignature(before));
    expect(laneSignature([{ ...before[0]!, status: 'completed' }])).not.toBe(laneSignature(before));
  });
});

describe('the floor header', () => {
  it.each([
    [0, 0, '0 agents running'],
    [1, 0, '1 agent running'],
    [3, 2, '3 agents running (2 swarm)'],
  ])('%i running, %i swarm agents', (running, swarmAgents, text) => {
    expect(agentCountText(running, swarmAgents)).toBe(text);
  });

  it('counts running partitions over all swarms, not swarms', () => {
    const swarms = [swarm('running', [partition('p1', 'running'), partition('p2', 'running')]), swarm('merging', [partition('p3', 'verified')])];
    expect(runningSwarmAgents(swarms)).toBe(2);
  });

  it('names queued tasks only when there are any', () => {
    expect(poolStatusText({ active: 2, maxConcurrent: 4, queued: 0 })).toBe('2/4 slots used');
    expect(poolStatusText({ active: 4, maxConcurrent: 4, queued: 3 })).toBe('4/4 slots used · 3 queued');
  });
});

describe('the swarm summary', () => {
  const partitions = [partition('p1', 'running', 1500), partition('p2', 'verified', 500), partition('p3', 'failed')];
  it.each([
    ['running', '1/3 agents active', theme.accent],
    ['merging', 'Merging: 1/3 verified', theme.accent],
    ['verifying', 'Running combined verification...', theme.accent],
    ['reconciling', 'Resolving 2 conflict(s)...', theme.textDim],
    ['complete', 'Complete', theme.success],
    ['failed', 'Failed (1 partition(s))', theme.error],
    ['verified', 'verified', theme.textDim],
  ])('%s', (status, line, color) => {
    expect(swarmSummary(swarm(status, partitions, ['a.ts', 'b.ts']))).toEqual({ line, color, tokenTotal: 2000 });
  });

  it('shows a partition\'s tokens in thousands, or "--" for none', () => {
    expect(partitionTokens(1500)).toBe('1.5k');
    expect(partitionTokens(12_345)).toBe('12.3k');
    expect(partitionTokens(0)).toBe('--');
  });
});
