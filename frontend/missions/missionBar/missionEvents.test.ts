import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { maxOutputChunks, useMissionStore } from '../../shell/missionStore';
import * as notifications from '../../shell/notifications';
import type { MissionResult } from '../../shell/records/missionRecords';
import { handleMissionEvent, recheckRunningMission } from './missionEvents';
import { activeRun, sentTo, setRun, stubSidecar } from './testSidecar';

const record = (id: string, status: string) => ({
  id,
  intent: 'Explain the cache',
  assigned_adapter: 'claude',
  mode: 'research',
  status,
  result_content: '# Answer',
  key_findings: '["fast"]',
  error: status === 'failed' ? 'The agent exited with status 1.' : null,
});

const recent = (id: string) => ({ id, intent: `old ${id}` }) as MissionResult;

let notify: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  notify = vi.spyOn(notifications, 'sendNotification').mockReturnValue(true);
  setRun({ phase: 'running', missionId: 'm1', intent: 'Explain the cache' });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('live events of a mission', () => {
  it('reach only the tab holding the mission, and only as the bar reads them', () => {
    const event = (fields: Record<string, unknown>) => handleMissionEvent({ type: 'agent:stdout', ...fields });
    event({ runId: 'm1', data: '' });
    event({ runId: 'm1' });
    event({ data: 'no run' });
    event({ runId: 'other', data: 'not ours' });
    expect(activeRun().outputLines).toEqual([]);

    for (let chunk = 1; chunk <= maxOutputChunks + 1; chunk++) event({ runId: 'm1', data: `chunk ${chunk}` });
    expect(activeRun().outputLines).toHaveLength(maxOutputChunks);
    expect(activeRun().outputLines[0]).toBe('chunk 2');

    handleMissionEvent({ type: 'agent:token_update', runId: 'm1', tokensIn: 5, tokensOut: 7 });
    handleMissionEvent({ type: 'agent:token_update', runId: 'm1', tokensOut: 9 });
    expect(activeRun()).toMatchObject({ tokensIn: 0, tokensOut: 9 });
    handleMissionEvent({ type: 'agent:started', runId: 'm1', adapter: 'codex' });
    expect(activeRun().adapter).toBe('codex');
  });

  it('fail the tab with the message or "Unknown error", whatever its phase', () => {
    setRun({ phase: 'complete', missionId: 'm1', minimized: true, intent: '' });
    handleMissionEvent({ type: 'agent:error', runId: 'm1' });
    expect(activeRun()).toMatchObject({ phase: 'error', errorMessage: 'Unknown error' });
    // An empty intent gives the error text as the notice's body.
    expect(notify).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Mission failed', body: 'Unknown error', priority: 'high', tag: 'mission-error-m1' }),
    );
    handleMissionEvent({ type: 'agent:error', runId: 'm1', message: 'Out of tokens' });
    expect(activeRun().errorMessage).toBe('Out of tokens');
  });

  it('complete the tab only when the record says complete, and list it first once', async () => {
    useMissionStore.setState({ recentMissions: Array.from({ length: 20 }, (_, index) => recent(index === 5 ? 'm1' : `r${index}`)) });
    stubSidecar({ 'GET /api/missions/m1': { status: 200, body: record('m1', 'running') } });
    handleMissionEvent({ type: 'agent:complete', runId: 'm1', missionId: 'm1' });
    await waitFor(() => expect(sentTo('GET', '/api/missions/m1')).toHaveLength(1));
    expect(activeRun().phase).toBe('running');

    stubSidecar({ 'GET /api/missions/m1': { status: 200, body: record('m1', 'complete') } });
    handleMissionEvent({ type: 'agent:complete', runId: 'm1', missionId: 'm1' });
    await waitFor(() => expect(activeRun().phase).toBe('complete'));
    expect(activeRun().result).toMatchObject({ id: 'm1', resultContent: '# Answer', keyFindings: ['fast'] });
    const { recentMissions } = useMissionStore.getState();
    expect(recentMissions).toHaveLength(20);
    expect(recentMissions.map((entry) => entry.id).filter((id) => id === 'm1')).toHaveLength(1);
    expect(recentMissions[0]?.id).toBe('m1');
    expect(notify).not.toHaveBeenCalled();
  });

  it('notify a minimised mission that completes, with a click that reopens the bar', async () => {
    setRun({ phase: 'running', missionId: 'm1', minimized: true }, false);
    stubSidecar({ 'GET /api/missions/m1': { status: 200, body: record('m1', 'complete') } });
    handleMissionEvent({ type: 'agent:complete', runId: 'm1', missionId: 'm1' });
    await waitFor(() => expect(notify).toHaveBeenCalledTimes(1));
    const notice = notify.mock.calls[0]?.[0] as notifications.DesktopNotification;
    expect(notice).toMatchObject({ title: 'Mission complete', body: 'Explain the cache', priority: 'normal', tag: 'mission-complete-m1' });
    notice.onClick?.();
    expect(useMissionStore.getState().barOpen).toBe(true);
  });

  it("ask for the record of a mission no tab holds and change nothing with it, and for no other run's", async () => {
    stubSidecar({ 'GET /api/missions/other-mission': { status: 200, body: record('other-mission', 'complete') } });
    handleMissionEvent({ type: 'agent:complete', runId: 'other-mission', missionId: 'other-mission' });
    await waitFor(() => expect(sentTo('GET', '/api/missions/other-mission')).toHaveLength(1));
    await Promise.resolve();
    expect(activeRun().phase).toBe('running');
    expect(useMissionStore.getState().recentMissions).toEqual([]);

    handleMissionEvent({ type: 'agent:complete', runId: 'task-run' });
    await Promise.resolve();
    expect(sentTo('GET', '/api/missions/task-run')).toHaveLength(0);
  });
});

describe('a running tab read again', () => {
  it.each([
    ['complete', { phase: 'complete' }],
    ['failed', { phase: 'error', errorMessage: 'The agent exited with status 1.' }],
    ['stopped', { phase: 'error', errorMessage: 'Unknown error' }],
    ['running', { phase: 'running' }],
  ])('applies a record that reads %s', async (status, expected) => {
    stubSidecar({ 'GET /api/missions/m1': { status: 200, body: record('m1', status) } });
    await recheckRunningMission('m1');
    expect(activeRun()).toMatchObject(expected);
  });

  it('leaves the tab running when the record cannot be read', async () => {
    stubSidecar({ 'GET /api/missions/m1': 'fail' });
    await recheckRunningMission('m1');
    expect(activeRun().phase).toBe('running');
  });
});
