import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  closedTabs,
  defaultMissionRun,
  freshMissionRun,
  type MissionTab,
  restoreRunningMissions,
  useActiveRun,
  useMissionStore,
} from './missionStore';
import { readMissionResult, type MissionResult } from './records/missionRecords';

const missions = () => useMissionStore.getState();
const activeRun = () => missions().tabs.find((tab) => tab.id === missions().activeTabId)?.run;
const tabsNamed = (...ids: string[]): MissionTab[] => ids.map((id) => ({ id, run: freshMissionRun() }));
const result = (id: string) => ({ id }) as MissionResult;

function runningTab(missionId: string) {
  missions().createTabForRunningMission(missionId, 'codex', 'research');
}

beforeEach(() => {
  useMissionStore.setState(useMissionStore.getInitialState(), true);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the closing rule', () => {
  it.each([
    { tabs: ['a', 'b', 'c'], active: 'a', close: 'a', left: ['b', 'c'], activeAfter: 'b' },
    { tabs: ['a', 'b', 'c'], active: 'c', close: 'c', left: ['a', 'b'], activeAfter: 'b' },
    { tabs: ['a', 'b', 'c'], active: 'b', close: 'b', left: ['a', 'c'], activeAfter: 'a' },
    { tabs: ['a', 'b', 'c'], active: 'a', close: 'c', left: ['a', 'b'], activeAfter: 'a' },
    { tabs: ['a'], active: 'a', close: 'a', left: [], activeAfter: null },
    { tabs: ['a', 'b'], active: 'a', close: 'zz', left: ['a', 'b'], activeAfter: 'a' },
  ])('closing $close of $tabs (active $active) leaves $left, active $activeAfter', ({ tabs, active, close, left, activeAfter }) => {
    const after = closedTabs(tabsNamed(...tabs), active, close);
    expect(after.tabs.map((tab) => tab.id)).toEqual(left);
    expect(after.activeTabId).toBe(activeAfter);
  });

  it('after the last tab closed, active-tab actions do nothing and the active run is the default', () => {
    const [only] = missions().tabs;
    missions().closeTab(only?.id ?? '');
    missions().setIntent('lost');
    missions().startMission('m1');
    expect(missions()).toMatchObject({ tabs: [], activeTabId: null });
    const { result: hook } = renderHook(() => useActiveRun());
    expect(hook.current).toBe(defaultMissionRun);
  });

  it('closeTabWithStop stops the mission, then closes by the tabs of that later moment', async () => {
    let answer: () => void = () => {};
    const fetchMock = vi.fn(() => new Promise<Response>((resolve) => (answer = () => resolve(new Response('{}', { status: 200 })))));
    vi.stubGlobal('fetch', fetchMock);
    runningTab('m/1');
    const stopping = missions().tabs[1]?.id ?? '';
    const closing = missions().closeTabWithStop(stopping);
    missions().createTab(); // the user opens a tab while the stop is under way
    const opened = missions().activeTabId;
    answer();
    await closing;
    expect(fetchMock).toHaveBeenCalledWith('/api/missions/m%2F1/stop', { method: 'POST' });
    expect(missions().tabs.map((tab) => tab.id)).not.toContain(stopping);
    expect(missions().activeTabId).toBe(opened);
  });

  it.each([
    ['an ApiError', () => new Response(JSON.stringify({ error: 'The mission has already ended.' }), { status: 409 }), 'The mission has already ended.'],
    ['a page that is not JSON', () => new Response('<html>', { status: 502 }), 'Failed to stop mission (HTTP 502)'],
    ['no answer', () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to stop mission'],
  ])('a refused stop (%s) keeps the tab and tells why', async (_case, answer, error) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    runningTab('m1');
    const stopping = missions().tabs[1]?.id ?? '';
    await missions().closeTabWithStop(stopping);
    const tab = missions().tabs.find((candidate) => candidate.id === stopping);
    expect(tab?.run).toMatchObject({ phase: 'running', errorMessage: error });
  });
});

describe('the tab limit', () => {
  it('keeps at most 5 tabs, the first idle one included', () => {
    for (const id of ['m1', 'm2', 'm3', 'm4', 'm5']) runningTab(id);
    missions().createTab();
    expect(missions().tabs).toHaveLength(5);
    expect(missions().tabs.map((tab) => tab.run.missionId)).toEqual([null, 'm1', 'm2', 'm3', 'm4']);
    expect(activeRun()?.missionId).toBe('m4');
  });

  it('gives a running mission one tab only, running, with its adapter and mode', () => {
    vi.spyOn(Date, 'now').mockReturnValue(777);
    runningTab('m1');
    runningTab('m1');
    expect(missions().tabs).toHaveLength(2);
    expect(activeRun()).toEqual({ ...freshMissionRun(), phase: 'running', missionId: 'm1', adapter: 'codex', mode: 'research', startedAt: 777 });
    expect(missions().tabs[1]?.id).toMatch(/^[0-9a-z]{1,16}$/);
  });
});

describe('the bounds', () => {
  it('keeps the last 500 output chunks, from appendOutput and from live events alike', () => {
    missions().startMission('m1');
    for (let chunk = 0; chunk < 501; chunk++) missions().appendOutput(`line ${chunk}`);
    expect(activeRun()?.outputLines).toHaveLength(500);
    expect(activeRun()?.outputLines[0]).toBe('line 1');
    missions().applyWSEventToTab('m1', 'agent:stdout', 'live');
    expect(activeRun()?.outputLines).toHaveLength(500);
    expect(activeRun()?.outputLines.at(-1)).toBe('live');
  });

  it('puts a completed mission first in the recent list, once, and keeps 20', () => {
    missions().setRecentMissions(Array.from({ length: 25 }, (_, index) => result(`r${index}`)));
    expect(missions().recentMissions).toHaveLength(25);
    missions().completeMission(result('r3'));
    expect(missions().recentMissions.map((entry) => entry.id).slice(0, 5)).toEqual(['r3', 'r0', 'r1', 'r2', 'r4']);
    expect(missions().recentMissions).toHaveLength(20);
    expect(activeRun()).toMatchObject({ phase: 'complete', result: { id: 'r3' } });
  });
});

describe('live events on a tab', () => {
  it.each([
    { type: 'agent:stdout', data: 'hello', extra: {}, change: { outputLines: ['hello'] } },
    { type: 'agent:stdout', data: undefined, extra: {}, change: {} },
    { type: 'agent:token_update', data: undefined, extra: { tokensIn: 5 }, change: { tokensIn: 5, tokensOut: 2 } },
    { type: 'agent:token_update', data: undefined, extra: { tokensIn: 5, tokensOut: 9 }, change: { tokensIn: 5, tokensOut: 9 } },
    { type: 'agent:error', data: undefined, extra: {}, change: { phase: 'error', errorMessage: 'Unknown error' } },
    { type: 'agent:error', data: 'quota', extra: {}, change: { phase: 'error', errorMessage: 'quota' } },
    { type: 'agent:started', data: undefined, extra: { adapter: 'gemini' }, change: { adapter: 'gemini' } },
    { type: 'agent:started', data: undefined, extra: {}, change: {} },
    { type: 'agent:complete', data: undefined, extra: {}, change: {} },
  ])('$type with data $data and $extra changes $change', ({ type, data, extra, change }) => {
    runningTab('m1');
    missions().updateTokens(1, 2);
    missions().switchTab(missions().tabs[0]?.id ?? ''); // the event finds the tab, active or not
    const before = missions().tabs[1]?.run;
    missions().applyWSEventToTab('m1', type, data, extra);
    expect(missions().tabs[1]?.run).toEqual({ ...before, ...change });
  });

  it('changes nothing for a mission no tab holds', () => {
    runningTab('m1');
    const before = missions().tabs;
    missions().applyWSEventToTab('other', 'agent:error', 'x');
    expect(missions().tabs).toBe(before);
  });
});

describe('the composer and the bar', () => {
  it('takes the recommendation only over the default adapter and mode', () => {
    const classification = { recommendedAdapter: 'gemini', recommendedMode: 'audit' as const, reasoning: '', confidence: 0.9 };
    missions().setClassification(classification);
    expect(activeRun()).toMatchObject({ adapter: 'gemini', mode: 'audit', classification });
    missions().setMode('plan');
    missions().setAdapter('claude'); // chosen by the user, yet equal to the default
    missions().setClassification({ ...classification, recommendedAdapter: 'codex', recommendedMode: 'research' });
    expect(activeRun()).toMatchObject({ adapter: 'codex', mode: 'plan' });
  });

  it('setAdapter turns auto-model off and clears the model; updateRunAdapter touches neither', () => {
    missions().setModel('o3');
    missions().updateRunAdapter('codex');
    expect(activeRun()).toMatchObject({ adapter: 'codex', model: 'o3', autoModel: true });
    missions().setAdapter('gemini');
    expect(activeRun()).toMatchObject({ adapter: 'gemini', model: null, autoModel: false });
  });

  it('keeps attachments for the same project, without repeats, and drops them for another', () => {
    missions().setProjectId('p1');
    for (const path of ['a.ts', 'b.ts', 'a.ts']) missions().addAttachment(path);
    missions().setProjectId('p1');
    expect(activeRun()?.attachments).toEqual(['a.ts', 'b.ts']);
    missions().removeAttachment('a.ts');
    expect(activeRun()?.attachments).toEqual(['b.ts']);
    missions().setProjectId('p2');
    expect(activeRun()?.attachments).toEqual([]);
  });

  it('keeps the bar while the mission runs in view, and closes it when minimised', () => {
    missions().openBar();
    missions().startMission('m1');
    missions().closeBar();
    expect(missions().barOpen).toBe(true);
    missions().minimizeMission();
    expect(missions()).toMatchObject({ barOpen: false });
    expect(activeRun()?.minimized).toBe(true);
    missions().restoreMission();
    expect(missions().barOpen).toBe(true);
    missions().failMission('boom');
    missions().closeBar();
    expect(missions().barOpen).toBe(false);
    missions().resetRun();
    expect(activeRun()).toEqual(freshMissionRun());
  });
});

describe('restoring running missions', () => {
  function answerMissions(status: number, body: unknown) {
    const mock = vi.fn(async () => new Response(JSON.stringify(body), { status }));
    vi.stubGlobal('fetch', mock);
    return mock;
  }

  it('opens a tab per running mission, up to the limit, without opening the bar', async () => {
    const fetchMock = answerMissions(200, {
      data: [
        { id: 'm1', assigned_adapter: 'codex', mode: 'audit' },
        { id: 'm2' },
        { id: 'm3' },
        { id: 'm4' },
        { id: 'm5' },
      ],
    });
    await restoreRunningMissions();
    expect(fetchMock).toHaveBeenCalledWith('/api/missions?status=running', {});
    expect(missions().tabs.map((tab) => [tab.run.missionId, tab.run.adapter, tab.run.mode])).toEqual([
      [null, 'claude', 'standard'],
      ['m1', 'codex', 'audit'],
      ['m2', 'claude', 'standard'],
      ['m3', 'claude', 'standard'],
      ['m4', 'claude', 'standard'],
    ]);
    expect(activeRun()?.missionId).toBe('m4');
    expect(missions().barOpen).toBe(false);
  });

  it.each([
    { status: 500, body: { data: [{ id: 'm1' }] } },
    { status: 200, body: { missions: [{ id: 'm1' }] } },
  ])('leaves the tabs alone on status $status with $body', async ({ status, body }) => {
    answerMissions(status, body);
    await restoreRunningMissions();
    expect(missions().tabs).toHaveLength(1);
  });
});

describe('the mission record', () => {
  it('reads snake_case first, camelCase in its place, and defaults for the rest', () => {
    expect(
      readMissionResult({
        id: 'm1',
        intent: 'Explain',
        intent_class: 'question',
        intentClass: 'ignored',
        adapter: 'codex',
        status: 'complete',
        key_findings: '["a","b"]',
        tokensIn: 10,
        sandbox_write: 1,
        contextInherited: true,
        cost_estimate: { input_cost: 0.1, output_cost: 0.2, total_cost: 0.3, formatted: '$0.30' },
      }),
    ).toEqual({
      id: 'm1',
      intent: 'Explain',
      intentClass: 'question',
      adapter: 'codex',
      model: null,
      mode: '',
      status: 'complete',
      resultSummary: '',
      resultContent: '',
      resultType: 'text',
      keyFindings: ['a', 'b'],
      tokensIn: 10,
      tokensOut: 0,
      durationMs: 0,
      createdAt: '',
      completedAt: '',
      patternGroup: null,
      promotedToGoalId: null,
      missionFileExportedAt: null,
      missionFilePath: null,
      sandboxWrite: true,
      contextInherited: true,
      projectId: null,
      costEstimate: { inputCost: 0.1, outputCost: 0.2, totalCost: 0.3, formatted: '$0.30' },
    });
    expect(readMissionResult({ id: 'm2', key_findings: 'not json' })?.keyFindings).toEqual([]);
    expect(readMissionResult({ intent: 'no id' })).toBeNull();
  });

  it('falls back to the recent entry it was opened from', () => {
    const entry = {
      ...(readMissionResult({ id: 'm3', intent: 'Old', intent_class: 'question', adapter: 'gemini', mode: 'audit' }) as MissionResult),
      resultContent: 'kept in the list',
    };
    expect(readMissionResult({ id: 'm3', status: 'complete', result_content: 'fresh' }, entry)).toMatchObject({
      id: 'm3',
      intent: 'Old',
      intentClass: 'question',
      adapter: 'gemini',
      mode: 'audit',
      status: 'complete',
      resultContent: 'fresh',
    });
    // An answer without those fields, even without an id, still reads as a complete mission.
    expect(readMissionResult({ error: 'Not found' }, entry)).toMatchObject({ id: 'm3', status: 'complete', resultContent: '' });
    expect(readMissionResult({ id: 'm3', intent: 'New', status: 'running' }, entry)).toMatchObject({ intent: 'New', status: 'running' });
  });
});

describe('useActiveRun', () => {
  it('re-renders the view when the active run changes', () => {
    const { result: hook } = renderHook(() => useActiveRun());
    act(() => missions().setIntent('Write tests'));
    expect(hook.current.intent).toBe('Write tests');
  });
});
