import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MissionRunState } from '../../shell/missionStore';
import { launchBody, launchFailedText, launchMission } from './launchMission';
import { activeRun, sent, setRun, stubSidecar } from './testSidecar';

afterEach(() => vi.unstubAllGlobals());

const base: Partial<MissionRunState> = { intent: '  Explain the cache  ' };

describe('the launch body', () => {
  it.each<[string, Partial<MissionRunState>, Record<string, unknown>]>([
    ['automatic choice', {}, { autoModel: true, optimizationStrategy: 'auto' }],
    ['manual without a model', { autoModel: false, adapter: 'codex' }, { adapter: 'codex' }],
    ['manual with a model', { autoModel: false, adapter: 'codex', model: 'o3' }, { adapter: 'codex', model: 'o3' }],
    ['a budget', { tokenBudget: 2500 }, { autoModel: true, optimizationStrategy: 'auto', tokenBudget: 2500 }],
    ['a project alone', { projectId: 'p1' }, { autoModel: true, optimizationStrategy: 'auto', projectId: 'p1' }],
    [
      'a project with files',
      { projectId: 'p1', attachments: ['src/a.ts'] },
      { autoModel: true, optimizationStrategy: 'auto', attachments: ['src/a.ts'], projectId: 'p1' },
    ],
    ['files without a project', { attachments: ['src/a.ts'] }, { autoModel: true, optimizationStrategy: 'auto' }],
    [
      'a follow-up',
      { followUpContext: 'Previous query: x' },
      { autoModel: true, optimizationStrategy: 'auto', followUpContext: 'Previous query: x' },
    ],
  ])('with %s', (_, run, rest) => {
    setRun({ ...base, ...run });
    const body = launchBody(activeRun());
    const expected = { intent: 'Explain the cache', mode: 'standard', contextInherit: false, sandboxWrite: false, ...rest };
    expect(body).toEqual(expected);
    expect(Object.keys(body)).toEqual(Object.keys(expected));
  });
});

describe('launching', () => {
  it('starts the tab on the new mission and its assigned agent', async () => {
    setRun(base);
    stubSidecar({ 'POST /api/missions': { status: 201, body: { id: 'm9', assignedAdapter: 'gemini' } } });
    await launchMission();
    expect(activeRun()).toMatchObject({ phase: 'running', missionId: 'm9', adapter: 'gemini' });
    expect(sent[0]?.body).toMatchObject({ intent: 'Explain the cache' });
  });

  it.each<[string, Parameters<typeof stubSidecar>[0][string], string]>([
    ['a refusal with its reason', { status: 400, body: { error: 'A mission may change files only in a project (projectId).' } }, 'A mission may change files only in a project (projectId).'],
    ['a refusal without one', { status: 500, body: {} }, launchFailedText],
    ['an answer that is not JSON', { status: 502, text: '<html>' }, launchFailedText],
    ['no answer', 'fail', launchFailedText],
  ])('fails the tab on %s', async (_, answer, message) => {
    setRun(base);
    stubSidecar({ 'POST /api/missions': answer });
    await launchMission();
    expect(activeRun()).toMatchObject({ phase: 'error', errorMessage: message });
  });

  it('sends nothing for a blank intent', async () => {
    setRun({ intent: '   ' });
    stubSidecar({});
    await launchMission();
    expect(sent).toEqual([]);
    expect(activeRun().phase).toBe('idle');
  });

  it('sends images as a form with the body as its payload', async () => {
    setRun(base);
    stubSidecar({ 'POST /api/missions': { status: 201, body: { id: 'm9' } } });
    await launchMission([new Blob(['jpeg'], { type: 'image/jpeg' })]);
    const form = sent[0]?.body as FormData;
    expect(JSON.parse(form.get('payload') as string)).toMatchObject({ intent: 'Explain the cache', autoModel: true });
    expect(form.getAll('images')).toHaveLength(1);
    expect(activeRun().missionId).toBe('m9');
  });
});
