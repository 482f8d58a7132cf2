import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signedOutAccount, useAccountStore } from './accountStore';
import { apiFetch } from './apiFetch';
import { useEventStreamStore } from './eventStream';
import { freshMissionRun, type MissionRunState, type MissionTab, useMissionStore } from './missionStore';
import { configChangedEvent, navigateEvent, sidecarRestartEvent } from './pageEvents';
import { type TeamAssignment, useReviewStore } from './reviewStore';
import { type AgentRun, useRunStore } from './runStore';
import { StatusRail } from './StatusRail';
import { FakeSocket, installFakeSocket } from './testSocket';
import { theme } from './theme';
import { useUIStore } from './uiStore';

vi.mock('./apiFetch', () => ({ apiFetch: vi.fn() }));

/** A scripted answer: a status with a JSON body, a body that is not JSON, or no answer at all. */
type Reply = { status?: number; body?: unknown } | 'not-json' | 'fail' | (() => Promise<Response>);

let replies: Record<string, Reply>;
let requested: string[];

function response(reply: Exclude<Reply, 'fail' | (() => Promise<Response>)>): Response {
  const status = reply === 'not-json' ? 200 : (reply.status ?? 200);
  const json = async () => {
    if (reply === 'not-json') throw new SyntaxError('Unexpected token <');
    return reply.body;
  };
  return { ok: status >= 200 && status < 300, status, json } as Response;
}

/** An answer the test hands over later, by calling `answer`. */
function deferred() {
  let answer: (reply: Exclude<Reply, 'fail' | (() => Promise<Response>)>) => void = () => {};
  const reply = () =>
    new Promise<Response>((resolve) => {
      answer = (given) => resolve(response(given));
    });
  return { reply, answer: (given: Exclude<Reply, 'fail' | (() => Promise<Response>)>) => answer(given) };
}

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const fire = (name: string, detail?: unknown) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  });

async function drawRail() {
  const view = render(<StatusRail />);
  await settle();
  return view;
}

const rail = () => within(screen.getByTestId('status-rail'));
const chip = (text: string | RegExp) => rail().getByText(text, { selector: 'span' });
const count = (path: string) => requested.filter((sent) => sent === path).length;

const run = (status: string, tokensIn = 0, tokensOut = 0): AgentRun => ({
  id: `${status}-${tokensIn}-${tokensOut}-${Math.random()}`,
  adapter: 'claude',
  pipelineRole: 'implement',
  status,
  taskId: 't',
  taskTitle: 'Task',
  tokensIn,
  tokensOut,
  startedAt: '2026-12-16T00:00:00Z',
});

const tab = (id: string, run: Partial<MissionRunState>): MissionTab => ({ id, run: { ...freshMissionRun(), ...run } });

beforeEach(() => {
  vi.useFakeTimers();
  replies = {};
  requested = [];
  vi.mocked(apiFetch).mockImplementation(async (path: string) => {
    requested.push(path);
    const reply = replies[path] ?? { status: 404, body: { error: 'Not found' } };
    if (reply === 'fail') throw new TypeError('Failed to fetch');
    if (typeof reply === 'function') return reply();
    return response(reply);
  });
  useRunStore.setState({ runs: [] });
  useReviewStore.setState(useReviewStore.getInitialState(), true);
  useMissionStore.setState(useMissionStore.getInitialState(), true);
  useUIStore.setState({ activeProjectId: null });
  useAccountStore.setState({ account: signedOutAccount });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the pool chip', () => {
  it.each([
    ['no answer and no runs', '0/5', 'fail', [], false],
    ['a full answer', '3/8', { body: { active: 3, maxConcurrent: 8 } }, [run('running')], true],
    ['an answer without active', '1/10', { body: { maxConcurrent: 10 } }, [run('running'), run('failed')], true],
    ['an answer without maxConcurrent', '0/5', { body: { active: 0 } }, [run('running')], false],
    ['a 404 with two runs running', '2/5', { status: 404, body: {} }, [run('running'), run('running')], true],
  ] as const)('%s reads %s', async (_case, text, reply, runs, busy) => {
    replies['/api/pool/status'] = reply as Reply;
    useRunStore.setState({ runs: [...runs] });
    await drawRail();
    expect(chip(text)).toHaveStyle({ color: busy ? theme.running : theme.textDim });
  });

  it('asks for pool, build time and plans at once and every 10 s, keeping the last pool over failures', async () => {
    replies['/api/pool/status'] = { body: { active: 2, maxConcurrent: 5 } };
    await drawRail();
    expect(requested.sort()).toEqual(
      ['/api/adapters/usage', '/api/config', '/api/plans?status=active&limit=1', '/api/pool/status', '/api/pool/ttb'].sort(),
    );
    expect(chip('2/5')).toBeInTheDocument();

    for (const reply of [{ status: 503, body: {} }, 'not-json', 'fail'] as Reply[]) {
      replies['/api/pool/status'] = reply;
      await wait(10_000);
      expect(chip('2/5')).toBeInTheDocument();
    }
    expect(count('/api/pool/status')).toBe(4);
    expect(count('/api/pool/ttb')).toBe(4);
    expect(count('/api/plans?status=active&limit=1')).toBe(4);
    expect(count('/api/config')).toBe(1);
  });

  it('does not let an older answer replace a newer one', async () => {
    const slow = deferred();
    replies['/api/pool/status'] = slow.reply;
    await drawRail();
    replies['/api/pool/status'] = { body: { active: 4, maxConcurrent: 5 } };
    await wait(10_000);
    expect(chip('4/5')).toBeInTheDocument();
    slow.answer({ body: { active: 1, maxConcurrent: 5 } });
    await settle();
    expect(chip('4/5')).toBeInTheDocument();
  });
});

describe('tokens and errors', () => {
  it('show 0 tok and 0 err without runs', async () => {
    await drawRail();
    expect(chip('0 tok')).toHaveStyle({ color: theme.textMuted });
    expect(chip('0 err')).toHaveStyle({ color: theme.textDim });
  });

  it.each([
    ['1000 tok', [run('done', 600, 400)]],
    ['1k tok', [run('done', 600, 400), run('running', 1, 0)]],
    ['2k tok', [run('done', 1000, 500)]],
    ['2500k tok', [run('done', 2_000_000, 500_000)]],
  ])('sum every run into %s', async (text, runs) => {
    useRunStore.setState({ runs });
    await drawRail();
    expect(chip(text)).toBeInTheDocument();
  });

  it('count failed and verify_failed runs as errors', async () => {
    useRunStore.setState({ runs: [run('failed'), run('verify_failed'), run('error'), run('done')] });
    await drawRail();
    expect(chip('2 err')).toHaveStyle({ color: theme.error, background: `${theme.error}15` });
  });
});

describe('the review chips', () => {
  const assignment = (id: string, assigneeUserId: string | null, status = 'pending') =>
    ({ id, assigneeUserId, status, title: id, adapter: 'claude', priority: 'normal', kestruneerIdentity: 'k', orgTaskId: id }) as TeamAssignment;

  it('open the review workspace; the reviews chip only while something waits', async () => {
    await drawRail();
    fireEvent.click(chip('0 reviews'));
    expect(chip('0 reviews')).not.toHaveAttribute('role');
    expect(useReviewStore.getState().workspaceOpen).toBe(false);

    act(() => useReviewStore.setState({ queue: [{ targetId: 'a' }, { targetId: 'b' }] as never }));
    const reviews = chip('2 reviews');
    expect(reviews).toHaveStyle({ color: theme.warn, cursor: 'pointer' });
    fireEvent.click(reviews);
    expect(useReviewStore.getState()).toMatchObject({ workspaceOpen: true, modalOpen: false });
  });

  it("count only the signed-in user's open assignments", async () => {
    useReviewStore.setState({
      teamQueue: [
        assignment('a', 'me'),
        assignment('b', 'me', 'in_progress'),
        assignment('c', 'me', 'completed'),
        assignment('d', 'someone-else'),
        assignment('e', null),
      ],
    });
    await drawRail();
    expect(rail().queryByText(/ team$/)).not.toBeInTheDocument();

    act(() => useAccountStore.setState({ account: { authenticated: true, id: 'someone-else', orgs: [] } }));
    expect(chip('1 team')).toHaveAttribute('title', '1 team review assigned to you');

    act(() => useAccountStore.setState({ account: { authenticated: true, id: 'me', orgs: [] } }));
    const team = chip('2 team');
    expect(team).toHaveAttribute('title', '2 team reviews assigned to you');
    expect(team).toHaveStyle({ color: theme.accent, cursor: 'pointer' });
    fireEvent.click(team);
    expect(useReviewStore.getState().workspaceOpen).toBe(true);
  });
});

describe('the dark-code chip', () => {
  const ratioPath = (projectId: string) => `/api/dark-code/ratio?${new URLSearchParams({ projectId })}`;

  it.each([
    [0.71, 'DC 71%', theme.error],
    [0.7, 'DC 70%', theme.warn],
    [0.41, 'DC 41%', theme.warn],
    [0.4, 'DC 40%', theme.textDim],
    [0, 'DC 0%', theme.textDim],
  ])('a ratio of %s reads %s', async (ratio, text, color) => {
    useUIStore.setState({ activeProjectId: 'p 1&x' });
    replies[ratioPath('p 1&x')] = { body: { ratio } };
    await drawRail();
    expect(requested).toContain('/api/dark-code/ratio?projectId=p+1%26x');
    const darkCode = chip(text);
    expect(darkCode).toHaveStyle({ color, cursor: 'pointer' });
    expect(darkCode).toHaveAttribute('title', `Dark Code: ${text.slice(3, -1)}% of agent-generated lines are unreviewed`);
  });

  it('is asked for only while a project is active, and opens the Observatory', async () => {
    await drawRail();
    expect(requested.some((path) => path.startsWith('/api/dark-code/'))).toBe(false);
    expect(rail().queryByText(/^DC /)).not.toBeInTheDocument();

    replies[ratioPath('p1')] = { body: { ratio: 0.5 } };
    act(() => useUIStore.setState({ activeProjectId: 'p1' }));
    await settle();
    const views: unknown[] = [];
    const onNavigate = (event: Event) => views.push((event as CustomEvent).detail);
    window.addEventListener(navigateEvent, onNavigate);
    fireEvent.click(chip('DC 50%'));
    window.removeEventListener(navigateEvent, onNavigate);
    expect(views).toEqual(['ledger']);
  });

  it('hides on any answer without a numeric ratio and stays when nothing usable arrives', async () => {
    useUIStore.setState({ activeProjectId: 'p1' });
    replies[ratioPath('p1')] = { body: { ratio: 0.5 } };
    await drawRail();
    const steps: Array<[Reply, string | null]> = [
      ['fail', 'DC 50%'],
      ['not-json', 'DC 50%'],
      [{ status: 404, body: { error: 'Not found' } }, null],
      [{ body: { ratio: 0.8 } }, 'DC 80%'],
      [{ body: { ratio: '0.3' } }, null],
      [{ body: { ratio: 0.3 } }, 'DC 30%'],
      [{ body: {} }, null],
    ];
    for (const [reply, shown] of steps) {
      replies[ratioPath('p1')] = reply;
      await wait(30_000);
      if (shown) expect(chip(shown)).toBeInTheDocument();
      else expect(rail().queryByText(/^DC /)).not.toBeInTheDocument();
    }
    expect(count(ratioPath('p1'))).toBe(1 + steps.length);
  });

  it('asks again once a burst of events that change it has settled, not for other events', async () => {
    installFakeSocket();
    useEventStreamStore.getState().connect('ws://127.0.0.1:7842/ws');
    const socket = FakeSocket.latest();
    act(() => socket.open());
    useUIStore.setState({ activeProjectId: 'p1' });
    replies[ratioPath('p1')] = { body: { ratio: 1 } };
    await drawRail();
    expect(chip('DC 100%')).toHaveStyle({ color: theme.error });

    // The sidecar's figure after the approval.
    replies[ratioPath('p1')] = { body: { ratio: 0 } };
    act(() => socket.receive({ type: 'agent:stdout', runId: 'r1', data: 'x' }));
    await wait(1000);
    expect(count(ratioPath('p1'))).toBe(1);
    act(() => socket.receive({ type: 'task:status_changed', taskId: 't1', status: 'approved' }));
    await wait(200);
    act(() => socket.receive({ type: 'goal:stage_changed', goalId: 'g1' }));
    await wait(500);
    expect(count(ratioPath('p1'))).toBe(2);
    expect(chip('DC 0%')).toHaveStyle({ color: theme.textDim });
  });

  it('moves to a new project at once, keeps the old ratio until it answers, and drops late answers of the old one', async () => {
    useUIStore.setState({ activeProjectId: 'p1' });
    replies[ratioPath('p1')] = { body: { ratio: 0.5 } };
    await drawRail();
    const late = deferred();
    replies[ratioPath('p1')] = late.reply;
    await wait(30_000);

    const next = deferred();
    replies[ratioPath('p2')] = next.reply;
    act(() => useUIStore.setState({ activeProjectId: 'p2' }));
    await settle();
    expect(count(ratioPath('p2'))).toBe(1);
    late.answer({ body: { ratio: 0.9 } });
    await settle();
    expect(chip('DC 50%')).toBeInTheDocument();
    next.answer({ body: { ratio: 0.1 } });
    await settle();
    expect(chip('DC 10%')).toBeInTheDocument();

    await wait(30_000);
    expect(count(ratioPath('p1'))).toBe(2);
    expect(count(ratioPath('p2'))).toBe(2);
  });
});

describe('plans, build time and browser access', () => {
  it.each([
    [{ total: 1 }, '1 plan'],
    [{ total: 3 }, '3 plans'],
  ])('%j reads %s and opens the plans', async (body, text) => {
    replies['/api/plans?status=active&limit=1'] = { body };
    await drawRail();
    const plans = chip(text);
    expect(plans).toHaveAttribute('title', 'Active plans -- click to view');
    const views: unknown[] = [];
    const onNavigate = (event: Event) => views.push((event as CustomEvent).detail);
    window.addEventListener(navigateEvent, onNavigate);
    fireEvent.click(plans);
    window.removeEventListener(navigateEvent, onNavigate);
    expect(views).toEqual(['plans']);
  });

  it('hides the plans at 0 or without a total', async () => {
    replies['/api/plans?status=active&limit=1'] = { body: { total: 2 } };
    await drawRail();
    expect(chip('2 plans')).toBeInTheDocument();
    replies['/api/plans?status=active&limit=1'] = { body: {} };
    await wait(10_000);
    expect(rail().queryByText(/plans?$/)).not.toBeInTheDocument();
  });

  it.each([
    [5_400_000, 2, 'TTB 1h 30m'],
    [59_999, 1, 'TTB 0m'],
    [3_600_000, 0, null],
    [0, 3, null],
  ])('a remaining %i ms with %i active agents reads %s', async (totalRemainingMs, active, text) => {
    replies['/api/pool/ttb'] = { body: { totalRemainingMs } };
    replies['/api/pool/status'] = { body: { active, maxConcurrent: 5 } };
    await drawRail();
    if (text) {
      expect(chip(text)).toHaveAttribute('title', 'Time To Build -- estimated time remaining for all active goals');
    } else {
      expect(rail().queryByText(/^TTB /)).not.toBeInTheDocument();
    }
  });

  it('drops the build time when an answer lacks it', async () => {
    replies['/api/pool/ttb'] = { body: { totalRemainingMs: 120_000 } };
    replies['/api/pool/status'] = { body: { active: 1 } };
    await drawRail();
    expect(chip('TTB 2m')).toBeInTheDocument();
    replies['/api/pool/ttb'] = { body: {} };
    await wait(10_000);
    expect(rail().queryByText(/^TTB /)).not.toBeInTheDocument();
  });

  it('shows HTTPS while browser access is on, reading the settings again on each change', async () => {
    replies['/api/config'] = { body: { browserAccess: true } };
    await drawRail();
    const https = rail().getByText('HTTPS').parentElement;
    expect(https).toHaveAttribute('title', 'Browser access enabled -- HTTPS server running on port 7843');

    replies['/api/config'] = { body: { browserAccess: false } };
    await wait(10_000);
    expect(rail().getByText('HTTPS')).toBeInTheDocument();
    fire(configChangedEvent);
    await settle();
    expect(rail().queryByText('HTTPS')).not.toBeInTheDocument();
    expect(count('/api/config')).toBe(2);
  });
});

describe('notices', () => {
  it.each([
    [1000, 5000],
    [2000, 5000],
    [4000, 6000],
    [8000, 10_000],
    [16_000, 18_000],
    [30_000, 32_000],
  ])('a restart with a back-off of %i ms shows for %i ms', async (backoffMs, shownMs) => {
    await drawRail();
    fire(sidecarRestartEvent, { attempt: 3, backoffMs });
    const notice = screen.getByTestId('sidecar-restart-indicator');
    expect(notice).toHaveTextContent('Reconnecting (3)');
    expect(notice).toHaveAttribute('title', 'Reconnecting to agent server (attempt 3)');
    await wait(shownMs - 1);
    expect(screen.getByTestId('sidecar-restart-indicator')).toBeInTheDocument();
    await wait(1);
    expect(screen.queryByTestId('sidecar-restart-indicator')).not.toBeInTheDocument();
  });

  it('a later restart shows for its own full time, not hidden by the earlier timer', async () => {
    await drawRail();
    fire(sidecarRestartEvent, { attempt: 1, backoffMs: 1000 });
    await wait(3000);
    fire(sidecarRestartEvent, { attempt: 2, backoffMs: 2000 });
    await wait(2000);
    expect(screen.getByTestId('sidecar-restart-indicator')).toHaveTextContent('Reconnecting (2)');
    await wait(2999);
    expect(screen.getByTestId('sidecar-restart-indicator')).toBeInTheDocument();
    await wait(1);
    expect(screen.queryByTestId('sidecar-restart-indicator')).not.toBeInTheDocument();
  });

  it('shows each automatic escalation for 5 s, a newer one replacing the older', async () => {
    installFakeSocket();
    useEventStreamStore.getState().connect('ws://127.0.0.1:7842/ws');
    const socket = FakeSocket.latest();
    act(() => socket.open());
    await drawRail();
    const send = (message: unknown, type = 'error') => act(() => socket.receive({ type, message }));

    send('Rate limit reached');
    send('Auto-escalated to opus', 'agent:stdout');
    expect(rail().queryByText(/escalated/)).not.toBeInTheDocument();

    send('Auto-escalated to claude-sonnet-4-6 after a failed verification');
    expect(chip('Auto-escalated to claude-sonnet-4-6 after a failed verification')).toHaveStyle({ color: theme.warn });
    await wait(3000);
    send('Auto-escalated to claude-opus-4-7');
    expect(rail().queryByText(/sonnet/)).not.toBeInTheDocument();
    await wait(4999);
    expect(chip('Auto-escalated to claude-opus-4-7')).toBeInTheDocument();
    await wait(1);
    expect(rail().queryByText(/escalated/)).not.toBeInTheDocument();
    useEventStreamStore.getState().disconnect();
  });

  it('stops every timer and listener at unmount', async () => {
    installFakeSocket();
    useEventStreamStore.getState().connect('ws://127.0.0.1:7842/ws');
    const socket = FakeSocket.latest();
    act(() => socket.open());
    useUIStore.setState({ activeProjectId: 'p1' });
    useMissionStore.setState({ tabs: [tab('a', {}), tab('b', {})] });
    replies['/api/adapters/usage'] = {
      body: { adapters: [{ adapter: 'claude', totalTokens: 1, runs: 1, rateLimited: false }, { adapter: 'codex', totalTokens: 2, runs: 1, rateLimited: false }] },
    };
    const slow = deferred();
    replies['/api/pool/status'] = slow.reply;
    const added = vi.spyOn(window, 'addEventListener');
    const removed = vi.spyOn(window, 'removeEventListener');
    const view = await drawRail();
    fire(sidecarRestartEvent, { attempt: 1, backoffMs: 1000 });
    act(() => socket.receive({ type: 'error', message: 'Auto-escalated to opus' }));
    expect(vi.getTimerCount()).toBeGreaterThan(0);

    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
    const listenedTo = added.mock.calls.map(([name, listener]) => [name, listener]);
    expect(listenedTo.map(([name]) => name).sort()).toEqual([configChangedEvent, sidecarRestartEvent].sort());
    expect(removed.mock.calls.map(([name, listener]) => [name, listener])).toEqual(expect.arrayContaining(listenedTo));

    // Neither a late answer nor a live event starts anything again.
    slow.answer({ body: { active: 1, maxConcurrent: 5 } });
    act(() => socket.receive({ type: 'error', message: 'Auto-escalated to opus' }));
    await settle();
    expect(vi.getTimerCount()).toBe(0);
    useEventStreamStore.getState().disconnect();
  });
});

describe('the mission indicator', () => {
  it.each([
    ['two minimised running missions', [tab('a', { phase: 'running', minimized: true }), tab('b', { phase: 'running', minimized: true })], 'a', '2 missions running', theme.running],
    ['the active one minimised and running', [tab('a', { phase: 'running', minimized: true })], 'a', 'Mission running...', theme.running],
    ['one minimised running mission in another tab', [tab('a', {}), tab('b', { phase: 'running', minimized: true })], 'a', null, null],
    ['the active one minimised and complete', [tab('a', { phase: 'complete', minimized: true })], 'a', 'Mission complete', theme.success],
    ['the active one minimised and failed', [tab('a', { phase: 'error', minimized: true })], 'a', 'Mission failed', theme.error],
    ['a complete one while another runs minimised', [tab('a', { phase: 'complete', minimized: true }), tab('b', { phase: 'running', minimized: true })], 'a', null, null],
    ['the active one running in view', [tab('a', { phase: 'running' })], 'a', null, null],
    ['no active tab', [tab('a', { phase: 'complete', minimized: true })], null, null, null],
  ])('%s', async (_case, tabs, activeTabId, text, color) => {
    useMissionStore.setState({ tabs, activeTabId, barOpen: false });
    await drawRail();
    const indicator = rail().queryByText(/^(\d+ missions running|Mission (running\.\.\.|complete|failed))$/);
    if (!text) {
      expect(indicator).not.toBeInTheDocument();
      return;
    }
    expect(indicator).toHaveTextContent(text);
    expect(indicator).toHaveStyle({ color: color as string });
    fireEvent.click(indicator as HTMLElement);
    const state = useMissionStore.getState();
    expect(state.barOpen).toBe(true);
    expect(state.tabs.find((candidate) => candidate.id === activeTabId)?.run.minimized).toBe(false);
  });
});

describe('the usage chip', () => {
  const usage = (adapter: string, rateLimited = false, totalTokens = 1500, runs = 3) => ({ adapter, totalTokens, runs, rateLimited });
  const answerUsage = (adapters: unknown) => {
    replies['/api/adapters/usage'] = { body: { adapters } };
  };
  const usageChip = () => screen.queryByTestId('cli-usage-chip');

  it('drops cloud models and draws nothing when only they are left', async () => {
    answerUsage([usage('cloud:gpt-5'), usage('cloud:gemini-2.5-pro')]);
    await drawRail();
    expect(usageChip()).not.toBeInTheDocument();
  });

  it('shows one entry without the cycle control, rotation or pointer', async () => {
    answerUsage([usage('cloud:gpt-5'), usage('claude', false, 1_500_000, 12)]);
    await drawRail();
    const chipElement = usageChip() as HTMLElement;
    expect(chipElement).toHaveClass('cli-usage-tracker');
    expect(chipElement).toHaveTextContent(/^CL1\.5M\(12\)$/);
    expect(within(chipElement).queryByText('▶')).not.toBeInTheDocument();
    const entry = within(chipElement).getByTitle('claude: 1.5M tokens, 12 runs');
    expect(entry).not.toHaveStyle({ cursor: 'pointer' });
    await wait(5000);
    expect(chipElement).toHaveTextContent(/^CL/);
  });

  it('rotates every 5 s, advances on a click, and keeps its list over empty answers', async () => {
    answerUsage([usage('claude'), usage('codex'), usage('myagent')]);
    await drawRail();
    const label = () => (usageChip() as HTMLElement).textContent?.slice(0, 2);
    expect(label()).toBe('CL');
    await wait(4999);
    expect(label()).toBe('CL');
    await wait(1);
    expect(label()).toBe('CX');
    fireEvent.click(screen.getByTitle('Cycle through adapters'));
    expect(label()).toBe('MY');
    fireEvent.click(screen.getByTitle('myagent: 2k tokens, 3 runs'));
    expect(label()).toBe('CL');

    for (const reply of [{ body: { adapters: [] } }, { body: {} }, { status: 500, body: {} }, 'fail'] as Reply[]) {
      replies['/api/adapters/usage'] = reply;
      await wait(15_000);
      expect(usageChip()).toBeInTheDocument();
    }
    expect(count('/api/adapters/usage')).toBe(5);
  });

  it.each([
    ['ALL LIMITED', 'All CLIs at limit. Cloud models available.', [usage('claude', true), usage('codex', true)]],
    ['2 LIMITED', 'claude, gemini at limit. Using codex.', [usage('claude', true), usage('codex'), usage('gemini', true)]],
  ])('marks rate limits with %s', async (text, title, adapters) => {
    answerUsage(adapters);
    await drawRail();
    expect(screen.getByText(text)).toHaveAttribute('title', title);
    expect(screen.getByTitle('claude: 2k tokens, 3 runs (rate limited)').firstChild).toHaveStyle({ color: theme.error });
  });
});

describe('the auto-model chip', () => {
  it('switches the active tab between AUTO and MAN', async () => {
    await drawRail();
    const autoChip = rail().getByTitle('Auto Model ON -- click to switch to manual selection');
    expect(autoChip).toHaveTextContent('AUTO');
    fireEvent.click(autoChip);
    const active = () => useMissionStore.getState().tabs.find((candidate) => candidate.id === useMissionStore.getState().activeTabId);
    expect(active()?.run.autoModel).toBe(false);
    const manual = rail().getByTitle('Manual Mode -- click to enable auto model selection');
    expect(manual).toHaveTextContent('MAN');
    fireEvent.click(manual);
    expect(active()?.run.autoModel).toBe(true);
  });

  it('counts as AUTO when no tab is active', async () => {
    useMissionStore.setState({ tabs: [], activeTabId: null });
    await drawRail();
    expect(rail().getByText('AUTO')).toBeInTheDocument();
  });
});
