import { describe, expect, it } from 'vitest';
import { objectFromJson, textListFromJson } from './jsonText';
import {
  canDeleteGoal,
  canPauseGoal,
  canResumeGoal,
  goalProgressIndex,
  goalProgressSequence,
  readGoal,
  readPage,
  readProject,
  readTask,
  securityGateTone,
  taskDependencyIds,
  taskStatusGroup,
  taskVerifyReport,
} from './pipelineRecords';
import {
  adapterErrorShown,
  adapterWslDistribution,
  autoUpdateOn,
  builtInDefaultProfile,
  isWslCommand,
  pickDefaultProfile,
  readAccountStatus,
  readAdapterHealth,
  readAdapterPaths,
  readPipelineProfile,
  readPoolStatus,
  readRemoteHost,
  readServerHealth,
  remoteHostAdapters,
  remoteHostLabel,
  updateChannelOf,
} from './serverRecords';

describe('fields that carry JSON as text', () => {
  it.each([
    { name: 'missing', value: undefined, list: [], object: null },
    { name: 'null', value: null, list: [], object: null },
    { name: 'invalid', value: '{not json', list: [], object: null },
    { name: 'an empty list', value: '[]', list: [], object: null },
    { name: 'a list of texts', value: '["claude", 3, "codex"]', list: ['claude', 'codex'], object: null },
    { name: 'an object', value: '{"passed":true}', list: [], object: { passed: true } },
  ])('read $name', ({ value, list, object }) => {
    expect(textListFromJson(value)).toEqual(list);
    expect(objectFromJson(value)).toEqual(object);
  });

  it.each([
    { depends_on: null, ids: [] },
    { depends_on: '[]', ids: [] },
    { depends_on: '["task-1","task-2"]', ids: ['task-1', 'task-2'] },
    { depends_on: 'task-1, task-2', ids: null },
  ])('a task depending on $depends_on waits for $ids', ({ depends_on, ids }) => {
    expect(taskDependencyIds({ depends_on })).toEqual(ids);
  });

  it.each([
    { verify_json: null, report: null },
    { verify_json: 'PASS', report: null },
    { verify_json: '[1]', report: null },
    { verify_json: '{"passed":false}', report: { passed: false } },
  ])('a task with verify_json $verify_json has the report $report', ({ verify_json, report }) => {
    expect(taskVerifyReport({ verify_json })).toEqual(report);
  });
});

describe('server records', () => {
  it('reads a health answer with its defaults, and one without status as a failed check', () => {
    expect(readServerHealth({ status: 'ok' })).toEqual({
      status: 'ok',
      version: undefined,
      mode: 'local',
      uptime: 0,
      platform: undefined,
      arch: undefined,
      agentsRunning: undefined,
      bunVersion: 'unknown',
    });
    for (const answer of [{}, { status: '' }, { status: 1 }, null, 'ok']) expect(readServerHealth(answer)).toBeNull();
  });

  it.each([
    { config: {}, channel: 'stable', autoUpdate: true },
    { config: { updateChannel: 'preview', autoUpdate: false }, channel: 'preview', autoUpdate: false },
    { config: { updateChannel: 'beta', autoUpdate: true }, channel: 'stable', autoUpdate: true },
  ])('settings $config follow the $channel feed', ({ config, channel, autoUpdate }) => {
    expect(updateChannelOf(config)).toBe(channel);
    expect(autoUpdateOn(config)).toBe(autoUpdate);
  });

  it.each([
    { adapter: { name: 'claude', available: true, error: 'stale', source: 'wsl:Ubuntu-22.04' }, error: undefined, distro: 'Ubuntu-22.04' },
    { adapter: { name: 'codex', available: false, error: 'not found', source: '/usr/bin' }, error: 'not found', distro: undefined },
    { adapter: { name: 'gemini' }, error: undefined, distro: undefined },
  ])('adapter $adapter.name shows error $error and distribution $distro', ({ adapter, error, distro }) => {
    const health = readAdapterHealth(adapter);
    expect(health).not.toBeNull();
    if (!health) return;
    expect(adapterErrorShown(health)).toBe(error);
    expect(adapterWslDistribution(health)).toBe(distro);
  });

  it('keeps only the adapters with a resolved path', () => {
    expect(readAdapterPaths({ paths: { claude: '/usr/bin/claude', codex: '', gemini: null } })).toEqual({ claude: '/usr/bin/claude' });
    expect(readAdapterPaths({})).toEqual({});
  });

  it('fills a profile stage without an agent with "claude" and without a model with null', () => {
    const profile = readPipelineProfile({ id: 'p1', name: 'Fast', implement_agent: 'codex', implement_model: 'o3' });
    expect(profile).toMatchObject({ is_default: 0, spec_agent: 'claude', spec_model: null, implement_agent: 'codex', implement_model: 'o3' });
    expect(builtInDefaultProfile).toMatchObject({ id: 'profile-default', name: 'Default', is_default: 1, verify_agent: 'claude' });
    const plain = readPipelineProfile({ id: 'p2', name: 'Plain' });
    const flagged = readPipelineProfile({ id: 'p3', name: 'Flagged', is_default: 1 });
    if (!plain || !flagged) throw new Error('profiles not read');
    expect(pickDefaultProfile([plain, flagged])?.id).toBe('p3');
    expect(pickDefaultProfile([plain])).toBeUndefined();
  });

  it('reads a pool status with its defaults', () => {
    expect(readPoolStatus({ adapterLimits: { claude: 2, codex: { maxConcurrent: 1 }, gemini: 'x' }, activeTasks: [{ adapter: 'claude' }, {}] })).toEqual({
      active: 0,
      queued: 0,
      maxConcurrent: 5,
      adapterLimits: { claude: 2, codex: { maxConcurrent: 1 } },
      activeTasks: [{ adapter: 'claude' }],
      max_concurrent: 5,
      max_per_goal: 3,
    });
  });

  it.each([
    { host: { status: 'online', host_key_verified: false }, label: 'unverified' },
    { host: { status: 'online', host_key_verified: true }, label: 'online' },
    { host: { status: 'error', host_key_verified: true }, label: 'error' },
    { host: { status: 'probing', host_key_verified: true }, label: 'unknown' },
    { host: { host_key_verified: true }, label: 'unknown' },
  ])('labels remote host $host as $label', ({ host, label }) => {
    const read = readRemoteHost({ id: 'h1', ...host });
    expect(read && remoteHostLabel(read)).toBe(label);
    expect(read?.port).toBe(22);
  });

  it('reads the adapters found on a remote host from their JSON text', () => {
    const host = readRemoteHost({ id: 'h1', available_adapters_json: '["claude","codex"]' });
    expect(host && remoteHostAdapters(host)).toEqual(['claude', 'codex']);
  });

  it.each([
    ['wsl:Ubuntu-22.04:/usr/local/bin/aider', true],
    ['wsl:Ubuntu:bin/aider', false],
    ['wsl:-bad:/usr/bin/aider', false],
    ['/usr/bin/aider', false],
  ])('%j is a WSL command: %s', (command, wsl) => {
    expect(isWslCommand(command)).toBe(wsl);
  });

  it('reads an account that is signed out, and the organisations of one that is signed in', () => {
    expect(readAccountStatus({})).toMatchObject({ authenticated: false, orgs: [] });
    const account = readAccountStatus({
      authenticated: true,
      orgs: [{ id: 'o1', name: 'Org', role: 'owner' }, { id: 'o2', role: 'guest' }],
      team_org_id: 'o9',
    });
    expect(account.orgs).toEqual([{ id: 'o1', name: 'Org', role: 'owner' }]);
    expect(account.team_org_id).toBe('o9');
  });
});

describe('pipeline records', () => {
  it('ignores a goal without an id and fills the missing fields of one with it', () => {
    expect(readGoal({ title: 'No id' })).toBeNull();
    expect(readGoal({ id: 'g1', title: 'Ship', status: 'pending' })).toEqual({
      id: 'g1',
      title: 'Ship',
      description: '',
      status: 'pending',
      current_stage: undefined,
      project_id: null,
      sandbox_id: null,
      progress_percent: 0,
      created_at: '',
    });
  });

  it.each([
    { status: 'running', pause: true, resume: false, remove: false },
    { status: 'decomposing', pause: true, resume: false, remove: false },
    { status: 'approved', pause: true, resume: false, remove: false },
    { status: 'paused', pause: false, resume: true, remove: false },
    { status: 'done', pause: false, resume: false, remove: true },
    { status: 'cancelled', pause: false, resume: false, remove: true },
  ])('a $status goal: pause $pause, resume $resume, delete $remove', ({ status, pause, resume, remove }) => {
    expect([canPauseGoal({ status }), canResumeGoal({ status }), canDeleteGoal({ status })]).toEqual([pause, resume, remove]);
  });

  it.each([
    { goal: { status: 'pending' }, index: 0 },
    { goal: { status: 'done' }, index: goalProgressSequence.length - 1 },
    { goal: { status: 'running', current_stage: 'verify' }, index: goalProgressSequence.indexOf('verify') },
    { goal: { status: 'running' }, index: -1 },
  ])('places $goal at $index on the progress sequence', ({ goal, index }) => {
    expect(goalProgressIndex(goal)).toBe(index);
  });

  it('fills a task waiting for review that lacks its tier, adapter, role and time', () => {
    const now = new Date('2025-06-01T12:00:00.000Z');
    expect(readTask({ id: 't1', status: 'awaiting_review', hitl_tier: 'maybe' }, () => now)).toMatchObject({
      title: 'Task',
      hitl_tier: 'block',
      assigned_adapter: 'claude',
      pipeline_role: 'implement',
      updated_at: '2025-06-01T12:00:00.000Z',
      goal_id: null,
      tokens_in: 0,
    });
  });

  it.each([
    ['pending', 'active'],
    ['awaiting_review', 'active'],
    ['verify_failed', 'active'],
    ['approved', 'finished'],
    ['archived', 'finished'],
  ])('a %s task is %s', (status, group) => {
    expect(taskStatusGroup({ status })).toBe(group);
  });

  it('draws a gate by its tone', () => {
    expect([securityGateTone('pass'), securityGateTone('warn'), securityGateTone('blocked')]).toEqual(['success', 'warn', 'error']);
  });

  it('reads a paged list, dropping entries without an id and taking a missing list as empty', () => {
    expect(readPage({ data: [{ id: 'p1', name: 'Shop', directory: '/srv/shop' }, { name: 'no id' }], total: 7 }, readProject)).toEqual({
      data: [{ id: 'p1', name: 'Shop', directory: '/srv/shop', remote_host_id: null, industry_template: null }],
      total: 7,
    });
    expect(readPage({}, readProject)).toEqual({ data: [], total: 0 });
  });
});
