import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import { fetchRuns } from './floorRequests';
import { asksForTheRunList, keepRunsCurrent } from './liveRuns';

vi.mock('./floorRequests', () => ({ fetchRuns: vi.fn() }));
vi.mock('../../shell/notifications', () => ({ notifyTaskCompleted: vi.fn(), notifyAgentError: vi.fn() }));

const run = (id: string, fields: Partial<AgentRun> = {}): AgentRun => ({
  id,
  adapter: 'demo',
  pipelineRole: 'implement',
  status: 'running',
  taskId: `task-${id}`,
  taskTitle: `Task ${id}`,
  tokensIn: 0,
  tokensOut: 0,
  startedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

const listeners = new Set<LiveEventListener>();
const emit = (event: LiveEvent) => listeners.forEach((listener) => listener(event));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
  useRunStore.setState({ runs: [] });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.mocked(fetchRuns).mockReset();
  listeners.clear();
});

describe('the runs a view keeps current', () => {
  const held = [run('a')];
  it.each([
    ['output of a held run', { type: 'agent:stdout', runId: 'a', data: 'x' }, false],
    ['a run the store does not hold', { type: 'agent:started', runId: 'b' }, true],
    ['output of a run the store does not hold', { type: 'agent:stdout', runId: 'b', data: 'x' }, true],
    ['the end of a held run', { type: 'agent:complete', runId: 'a' }, true],
    ['the failure of a held run', { type: 'agent:error', runId: 'a', message: 'x' }, true],
    ['an event of no run', { type: 'task:status_changed', taskId: 't' }, false],
    ['a swarm event', { type: 'swarm:update', runId: 'b' }, false],
  ])('%s: read the list again = %s', (_name, event, asks) => {
    expect(asksForTheRunList(event, held)).toBe(asks);
  });

  it('counts a run started after the view opened and one gone to review, keeping what the events told', async () => {
    let answer: AgentRun[] = [];
    let reads = 0;
    const answers: Array<() => void> = [];
    vi.mocked(fetchRuns).mockImplementation(() => {
      reads += 1;
      const list = answer;
      return new Promise((resolve) => answers.push(() => resolve(list)));
    });
    const stop = keepRunsCurrent();
    answers.shift()!();
    await settle();
    expect(useRunStore.getState().runs).toEqual([]);

    answer = [run('new'), run('done', { status: 'awaiting_review', finishedAt: '2026-01-01T00:00:09Z' })];
    emit({ type: 'agent:started', runId: 'new' });
    // Events during a read ask for one more read after it, not one each.
    emit({ type: 'agent:stdout', runId: 'done', data: 'x' });
    emit({ type: 'agent:complete', runId: 'done' });
    expect(reads).toBe(2);
    answers.shift()!();
    await settle();
    emit({ type: 'agent:stdout', runId: 'new', data: 'compiling' });
    answers.shift()!();
    await settle();
    expect(reads).toBe(3);

    const runs = useRunStore.getState().runs;
    expect(runs.filter((entry) => entry.status === 'running').map((entry) => entry.id)).toEqual(['new']);
    expect(runs.filter((entry) => entry.status === 'awaiting_review').map((entry) => entry.id)).toEqual(['done']);
    expect(runs.find((entry) => entry.id === 'new')?.lastOutput).toBe('compiling');

    stop();
    emit({ type: 'agent:started', runId: 'later' });
    expect(reads).toBe(3);
  });
});
