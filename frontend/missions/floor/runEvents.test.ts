import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { LiveEvent } from '../../shell/eventStream';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import { isSwarmEvent, maxDeviations, runEventPatch } from './runEvents';

vi.mock('../../shell/notifications', () => ({ notifyTaskCompleted: vi.fn(), notifyAgentError: vi.fn() }));
const { notifyTaskCompleted } = await import('../../shell/notifications');

const run = (fields: Partial<AgentRun> = {}): AgentRun => ({
  id: 'run-1',
  adapter: 'claude',
  pipelineRole: 'implement',
  status: 'running',
  taskId: 'task-1',
  taskTitle: 'Login',
  tokensIn: 0,
  tokensOut: 0,
  startedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

// Events applied one after another as the Floor applies them: each patch is made from the run
// as the store holds it at that moment.
function apply(events: LiveEvent[]) {
  for (const event of events) {
    const current = useRunStore.getState().runs.find((candidate) => candidate.id === event.runId);
    const patch = runEventPatch(event, current);
    if (patch) useRunStore.getState().updateRun(String(event.runId), patch);
  }
  return useRunStore.getState().runs[0]!;
}

beforeEach(() => {
  useRunStore.setState({ runs: [run()] });
  vi.mocked(notifyTaskCompleted).mockClear();
});

describe('run events', () => {
  it.each<[string, LiveEvent, Partial<AgentRun> | null]>([
    ['stdout replaces the output', { type: 'agent:stdout', runId: 'run-1', data: 'line' }, { lastOutput: 'line' }],
    ['reasoning', { type: 'agent:reasoning', runId: 'run-1', data: 'why' }, { reasoning: 'why' }],
    ['step', { type: 'agent:step', runId: 'run-1', data: 'Reading' }, { lastStep: 'Reading' }],
    ['token totals', { type: 'agent:token_update', runId: 'run-1', tokensIn: 120, tokensOut: 30 }, { tokensIn: 120, tokensOut: 30 }],
    [
      'complete, its time stopped where the event arrived',
      { type: 'agent:complete', runId: 'run-1' },
      { status: 'completed', finishedAt: '2026-01-01T00:00:02.000Z' },
    ],
    ['started is ignored', { type: 'agent:started', runId: 'run-1' }, null],
    ['error is ignored', { type: 'agent:error', runId: 'run-1', message: 'x' }, null],
  ])('%s', (_name, event, patch) => {
    expect(runEventPatch(event, run(), Date.parse('2026-01-01T00:00:02Z'))).toEqual(patch);
  });

  it('changes nothing for a run the store does not hold', () => {
    expect(runEventPatch({ type: 'agent:stdout', runId: 'other', data: 'x' }, undefined)).toBeNull();
  });

  it('keeps only the newest chunk, and deviations in order up to the newest fifty', () => {
    expect(
      apply([
        { type: 'agent:stdout', runId: 'run-1', data: 'first' },
        { type: 'agent:stdout', runId: 'run-1', data: 'second' },
      ]).lastOutput,
    ).toBe('second');
    expect(apply(['a', 'b', 'c'].map((data) => ({ type: 'agent:deviation', runId: 'run-1', data }))).deviations).toEqual(['a', 'b', 'c']);

    const many = Array.from({ length: maxDeviations - 2 }, (_, index) => ({ type: 'agent:deviation', runId: 'run-1', data: `d${index}` }));
    const deviations = apply(many).deviations!;
    expect(deviations).toHaveLength(maxDeviations);
    expect(deviations[0]).toBe('b');
    expect(deviations.at(-1)).toBe(`d${maxDeviations - 3}`);
  });

  it('completes a run that is not running without a notice, and a running one with it', () => {
    useRunStore.setState({ runs: [run({ status: 'awaiting_review' })] });
    expect(apply([{ type: 'agent:complete', runId: 'run-1' }]).status).toBe('completed');
    expect(notifyTaskCompleted).not.toHaveBeenCalled();

    useRunStore.setState({ runs: [run()] });
    apply([{ type: 'agent:complete', runId: 'run-1' }]);
    expect(notifyTaskCompleted).toHaveBeenCalledWith('Login', 'claude');
  });

  it('knows swarm events by the start of their type only', () => {
    expect(isSwarmEvent({ type: 'swarm:update' })).toBe(true);
    expect(isSwarmEvent({ type: 'goal:swarm_started' })).toBe(false);
    expect(isSwarmEvent({ type: 'swarm' })).toBe(false);
  });
});
