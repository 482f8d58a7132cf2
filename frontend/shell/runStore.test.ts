import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installAgentActivityReporters, installStoreGlobals } from './agentActivity';
import { useMissionStore } from './missionStore';
import * as notifications from './notifications';
import { type AgentRun, useRunStore } from './runStore';
import { installBridge, removeBridge } from './testBridge';
import { useUIStore } from './uiStore';

const run = (id: string, status: string): AgentRun => ({
  id,
  adapter: 'codex',
  pipelineRole: 'implement',
  status,
  taskId: `task-${id}`,
  taskTitle: `Task ${id}`,
  tokensIn: 0,
  tokensOut: 0,
  startedAt: '2026-12-16T00:00:00Z',
});

const page = () => window as unknown as Record<string, unknown>;

beforeEach(() => {
  useRunStore.setState(useRunStore.getInitialState(), true);
  useMissionStore.setState(useMissionStore.getInitialState(), true);
});

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe('updateRun', () => {
  it.each([
    { from: 'running', patch: { status: 'completed' }, notice: 'completed' },
    { from: 'running', patch: { status: 'error' }, notice: 'error' },
    { from: 'running', patch: { status: 'failed' }, notice: 'error' },
    { from: 'running', patch: { status: 'awaiting_review' }, notice: null },
    { from: 'completed', patch: { status: 'completed' }, notice: null },
    { from: 'running', patch: { lastOutput: 'still going' }, notice: null },
  ])('$from with $patch raises $notice', ({ from, patch, notice }) => {
    const completed = vi.spyOn(notifications, 'notifyTaskCompleted').mockReturnValue(true);
    const failed = vi.spyOn(notifications, 'notifyAgentError').mockReturnValue(true);
    useRunStore.getState().setRuns([run('r1', from), run('r2', 'running')]);

    useRunStore.getState().updateRun('r1', patch);

    expect(useRunStore.getState().runs[0]).toEqual({ ...run('r1', from), ...patch });
    expect(useRunStore.getState().runs[1]).toEqual(run('r2', 'running'));
    expect(completed.mock.calls).toEqual(notice === 'completed' ? [['Task r1', 'codex']] : []);
    expect(failed.mock.calls).toEqual(notice === 'error' ? [['Task r1', patch.status]] : []);
  });

  it('changes nothing for a run it does not hold; removeRun drops one', () => {
    useRunStore.getState().setRuns([run('r1', 'running')]);
    const before = useRunStore.getState().runs;
    useRunStore.getState().updateRun('nope', { status: 'completed' });
    expect(useRunStore.getState().runs).toBe(before);
    useRunStore.getState().removeRun('r1');
    expect(useRunStore.getState().runs).toEqual([]);
  });
});

describe('the agent activity reports', () => {
  function reporting() {
    const invoke = installBridge(async () => null);
    const uninstall = installAgentActivityReporters(window);
    const reports = () =>
      invoke.mock.calls.filter(([command]) => command === 'set_agents_active').map(([, args]) => args);
    return { reports, uninstall };
  }

  const runsRunning = (count: number) =>
    useRunStore.getState().setRuns(Array.from({ length: count }, (_, index) => run(`r${index}`, 'running')));
  const missionsRunning = (count: number) => {
    for (let index = 0; index < count; index++) {
      useMissionStore.getState().createTabForRunningMission(`m${index}`, 'claude', 'standard');
    }
  };

  it('reports the first change of the runs even with none running, and writes the global', () => {
    const { reports, uninstall } = reporting();
    useRunStore.getState().setRuns([run('r1', 'done')]);
    uninstall();
    expect(reports()).toEqual([{ active: false, count: 0 }]);
    expect(page().__kestrune_running_agents).toBe(0);
  });

  it.each([
    { name: 'runs change while 3 missions run', missions: 3, runs: 2, order: 'missions first', last: { active: true, count: 5 } },
    { name: 'missions change while 2 runs run', missions: 3, runs: 2, order: 'runs first', last: { active: true, count: 5 } },
    { name: 'two missions alone', missions: 2, runs: 0, order: 'missions first', last: { active: true, count: 2 } },
  ])('$name: the host hears $last.count', ({ missions, runs, order, last }) => {
    const { reports, uninstall } = reporting();
    if (order === 'missions first') {
      missionsRunning(missions);
      if (runs > 0) runsRunning(runs);
    } else {
      runsRunning(runs);
      missionsRunning(missions);
    }
    uninstall();
    expect(reports().at(-1)).toEqual(last);
    expect(page().__kestrune_mission_running).toBe(true);
  });

  it('reports only when a count changes, and the mission reporter not before the first change', () => {
    const { reports, uninstall } = reporting();
    useMissionStore.getState().setIntent('typing changes no count');
    expect(reports()).toEqual([]);
    missionsRunning(1);
    useMissionStore.getState().appendOutput('output changes no count');
    useMissionStore.getState().failMission('boom');
    uninstall();
    expect(reports()).toEqual([
      { active: true, count: 1 },
      { active: false, count: 0 },
    ]);
  });

  it('writes the globals without a bridge and invokes nothing', () => {
    const uninstall = installAgentActivityReporters(window);
    runsRunning(2);
    uninstall();
    expect(page().__kestrune_running_agents).toBe(2);
  });

  it('ignores a rejected report', async () => {
    installBridge(async () => Promise.reject('poisoned'));
    const uninstall = installAgentActivityReporters(window);
    runsRunning(1);
    uninstall();
    await Promise.resolve();
    expect(page().__kestrune_running_agents).toBe(1);
  });

  it('puts the stores on the window, keeping what the registry held', () => {
    const other = {};
    page().__zustand_stores__ = { other };
    installStoreGlobals(window);
    expect(page().useMissionStore).toBe(useMissionStore);
    expect(page().useUIStore).toBe(useUIStore);
    expect(page().__zustand_stores__).toEqual({ other, ui: useUIStore });
  });
});
