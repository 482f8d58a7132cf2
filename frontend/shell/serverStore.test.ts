import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildSandboxSettings,
  buildServerSettings,
  defaultSandboxSettings,
  defaultServerConfig,
  knownSettings,
  resetServerStore,
  useServerStore,
} from './serverStore';

const server = () => useServerStore.getState();

type Answer = { status: number; body: unknown } | Error;

/** Answers the browser's fetch by path; a path without an answer fails like a network error. */
function answerFetch(answers: Record<string, Answer>) {
  const mock = vi.fn(async (input: string | URL | Request) => {
    const answer = answers[String(input)];
    if (!answer || answer instanceof Error) throw new TypeError('Failed to fetch');
    const body = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    return new Response(body, { status: answer.status, headers: { 'content-type': 'application/json' } });
  });
  vi.stubGlobal('fetch', mock);
  return mock;
}

const settle = () => vi.waitFor(() => expect(vi.mocked(fetch).mock.settledResults.every((r) => r.type !== 'incomplete')).toBe(true));

beforeEach(() => {
  resetServerStore();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the settings record', () => {
  it('takes each present, non-null value of the answer and the default for the rest', () => {
    const settings = buildServerSettings({
      telemetry: false,
      learningMode: true,
      maxAutoEscalations: 3,
      desktopNotifications: null,
      rateLimitBehavior: 'wait',
      autoUpdate: 'yes',
      unknownKey: 1,
    });
    expect(settings).toEqual({
      ...defaultServerConfig,
      telemetry: false,
      maxAutoEscalations: 3,
      rateLimitBehavior: 'wait',
      learningMode: true,
      autoUpdate: true,
      updateChannel: 'stable',
      adversarialVerify: false,
      autopilot: false,
      unsafeCliMode: false,
      agentOutputStyle: 'concise',
      browserAccessPasswordSet: false,
    });
  });

  it('starts with the first ten settings only', () => {
    expect(Object.keys(server().config)).toHaveLength(10);
    expect(server().config).not.toHaveProperty('learningMode');
  });

  it('rebuilds the sandbox settings from their five fields', () => {
    expect(buildSandboxSettings({ sandboxEngine: 'docker', sandboxCpus: 4, sandboxTimeout: null })).toEqual({
      ...defaultSandboxSettings,
      sandboxEngine: 'docker',
      sandboxCpus: 4,
    });
  });

  it('has each setter replace its one field', () => {
    server().setDockerAvailable(true);
    server().setRemoteHosts([]);
    server().setPaths({ claude: '/usr/bin/claude' });
    expect(server()).toMatchObject({ dockerAvailable: true, remoteHosts: [], paths: { claude: '/usr/bin/claude' } });
  });
});

describe('fetchAll', () => {
  const fullAnswers: Record<string, Answer> = {
    '/api/health': { status: 200, body: { status: 'ok', version: '1.2.3', mode: 'local' } },
    '/api/adapters/health': { status: 200, body: { adapters: [{ name: 'claude', available: true }] } },
    '/api/adapters/paths': { status: 200, body: { paths: { claude: '/bin/claude' } } },
    '/api/profiles': { status: 200, body: { data: [{ id: 'p1', name: 'Default', is_default: 1 }] } },
    '/api/config': { status: 200, body: { telemetry: false, sandboxEngine: 'qemu', sandboxMemoryMB: 4096 } },
    '/api/pool/status': { status: 200, body: { active: 1, queued: 0 } },
    '/api/sandbox/check': { status: 200, body: { docker: true, qemu: 1 } },
    '/api/remote-hosts': { status: 200, body: { data: [{ id: 'h1' }] } },
    '/api/sandboxes': { status: 200, body: { data: [] } },
    '/api/agents/custom': { status: 200, body: { data: [{ id: 'a1' }] } },
  };

  it('asks the ten endpoints at once and applies each answer', async () => {
    const mock = answerFetch(fullAnswers);
    vi.spyOn(Date, 'now').mockReturnValue(1000);
    server().fetchAll();
    expect(mock).toHaveBeenCalledTimes(10);
    await vi.waitFor(() => expect(server().customAgents).toHaveLength(1));
    await settle();
    expect(server()).toMatchObject({
      server: { status: 'ok', version: '1.2.3' },
      loaded: true,
      consecutiveFailures: 0,
      lastSuccessAt: 1000,
      adapters: [{ name: 'claude', available: true }],
      paths: { claude: '/bin/claude' },
      profiles: [{ id: 'p1' }],
      config: { telemetry: false, learningMode: false },
      sandboxEngine: { ...defaultSandboxSettings, sandboxEngine: 'qemu', sandboxMemoryMB: 4096 },
      poolConfig: { active: 1, queued: 0 },
      dockerAvailable: true,
      qemuAvailable: false,
      remoteHosts: [{ id: 'h1' }],
      sandboxes: [],
    });
  });

  it.each([
    { name: 'no status', health: { status: 200, body: { version: '1' } } },
    { name: 'a failed request', health: new Error('down') },
    { name: 'a body that is not JSON', health: { status: 502, body: '<html>Bad gateway</html>' } },
  ])('counts a health answer with $name as a failure and keeps loaded as it was', async ({ health }) => {
    answerFetch({ '/api/health': health });
    server().fetchAll();
    server().fetchAll();
    await vi.waitFor(() => expect(server().consecutiveFailures).toBe(2));
    expect(server()).toMatchObject({ loaded: false, lastSuccessAt: null, server: null });
  });

  it('takes an error answer with a JSON body as an answer for settings and pool', async () => {
    const error = { status: 500, body: { error: 'broken' } };
    answerFetch({ '/api/config': error, '/api/pool/status': error });
    server().setConfig({ ...defaultServerConfig, telemetry: false });
    server().fetchAll();
    await vi.waitFor(() => expect(server().poolConfig).toEqual({ error: 'broken' }));
    await settle();
    expect(server().config).toEqual(buildServerSettings({}));
    expect(server().sandboxEngine).toBe(defaultSandboxSettings);
  });

  it('startPolling waits 2000 ms while health fails and 5000 ms otherwise, judged when each timer is set', async () => {
    vi.useFakeTimers();
    const answers: Record<string, Answer> = { '/api/health': new Error('down') };
    const mock = answerFetch(answers);
    const healthCalls = () => mock.mock.calls.filter(([path]) => path === '/api/health').length;
    const gaps: number[] = [];
    const stop = server().startPolling();
    let calls = healthCalls();
    let waited = 0;
    while (gaps.length < 5) {
      await vi.advanceTimersByTimeAsync(100);
      waited += 100;
      if (healthCalls() === calls) continue;
      calls = healthCalls();
      gaps.push(waited);
      waited = 0;
      if (gaps.length === 2) answers['/api/health'] = { status: 200, body: { status: 'ok' } };
    }
    // The first timer is set before any failure is counted; after the recovery the timer set
    // while the healthy answer was still on its way is the short one.
    expect(gaps).toEqual([5000, 2000, 2000, 2000, 5000]);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(healthCalls()).toBe(calls);
  });
});

describe('knownSettings', () => {
  it('asks for the settings once when none have come, then answers from the store', async () => {
    const mock = answerFetch({ '/api/config': { status: 200, body: { telemetry: false } } });
    const [first, second] = await Promise.all([knownSettings(), knownSettings()]);
    expect(first?.telemetry).toBe(false);
    expect(second).toBe(first);
    expect(await knownSettings()).toBe(server().config);
    expect(mock).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'an error status', answer: { status: 500, body: { error: 'broken' } } },
    { name: 'a failed request', answer: new Error('down') },
  ])('gives null for $name, so nothing assumes the switches are on', async ({ answer }) => {
    answerFetch({ '/api/config': answer });
    expect(await knownSettings()).toBeNull();
  });
});
