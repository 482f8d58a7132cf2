import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useEventStreamStore } from '../shell/eventStream';
import { useMissionStore } from '../shell/missionStore';
import { FakeSocket, installFakeSocket } from '../shell/testSocket';
import type { MissionResult } from '../shell/records/missionRecords';
import { MissionBar, runningRecheckMs } from './MissionBar';
import { MissionErrorBoundary } from './missionBar/MissionErrorBoundary';
import { activeRun, sent, sentTo, setRun, stubSidecar } from './missionBar/testSidecar';

const result = (fields: Partial<MissionResult> = {}): MissionResult =>
  ({
    id: 'm1',
    intent: 'Explain the cache',
    adapter: 'claude',
    model: null,
    durationMs: 0,
    tokensIn: 0,
    tokensOut: 0,
    costEstimate: null,
    resultContent: '',
    resultSummary: '',
    keyFindings: [],
    ...fields,
  }) as MissionResult;

const availability = { 'GET /api/adapters/available': { status: 200, body: { available: ['claude', 'codex'] } } };

let clipboard: string[];
beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text: string) => void clipboard.push(text) },
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the mission bar', () => {
  it('draws nothing while closed yet follows its missions', () => {
    installFakeSocket();
    setRun({ phase: 'running', missionId: 'm1', minimized: true }, false);
    const { container, unmount } = render(<MissionBar />);
    expect(container).toBeEmptyDOMElement();
    act(() => useEventStreamStore.getState().connect('ws://127.0.0.1:7842/ws'));
    act(() => FakeSocket.latest().open());
    act(() => FakeSocket.latest().receive({ type: 'agent:stdout', runId: 'm1', data: 'hello', ts: 1 }));
    expect(activeRun().outputLines).toEqual(['hello']);
    // Its one listener goes with it.
    unmount();
    act(() => FakeSocket.latest().receive({ type: 'agent:stdout', runId: 'm1', data: 'again', ts: 2 }));
    expect(activeRun().outputLines).toEqual(['hello']);
    useEventStreamStore.getState().disconnect();
  });

  it('minimises on close while running and ignores the backdrop then', () => {
    stubSidecar({});
    setRun({ phase: 'running', missionId: 'm1', intent: 'Go', outputLines: ['out'] });
    render(<MissionBar />);
    fireEvent.click(screen.getByTestId('mission-backdrop'));
    expect(useMissionStore.getState().barOpen).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(useMissionStore.getState().barOpen).toBe(false);
    expect(activeRun()).toMatchObject({ phase: 'running', minimized: true, intent: 'Go', outputLines: ['out'] });
  });

  it('resets a finished run on close and keeps it among the recent missions', () => {
    stubSidecar({});
    setRun({ phase: 'complete', result: result() });
    useMissionStore.setState({ recentMissions: [result()] });
    render(<MissionBar />);
    expect(screen.getByText('Mission complete', { selector: 'span[style*="font-weight"]' })).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('mission-backdrop'));
    expect(useMissionStore.getState()).toMatchObject({ barOpen: false, recentMissions: [result()] });
    expect(activeRun()).toMatchObject({ phase: 'idle', result: null });
  });

  it('reads a running tab again, so an end whose event was missed still shows', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    stubSidecar({ 'GET /api/missions/m1': { status: 200, body: { id: 'm1', status: 'complete', intent: 'Go' } } });
    setRun({ phase: 'running', missionId: 'm1' });
    render(<MissionBar />);
    act(() => vi.advanceTimersByTime(runningRecheckMs));
    await waitFor(() => expect(activeRun().phase).toBe('complete'));
    expect(screen.getByTestId('mission-result-panel')).toBeInTheDocument();
  });

  it.each([
    ['closes the bar', { phase: 'complete' as const }, false],
    ['leaves a mission running in view open', { phase: 'running' as const }, true],
  ])('catches a panel that fails to draw, and its Close %s', (_, run, stillOpen) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setRun(run);
    const Broken = () => {
      throw new Error('Cannot read the result');
    };
    render(
      <MissionErrorBoundary>
        <Broken />
      </MissionErrorBoundary>,
    );
    expect(screen.getByText('Mission UI Error')).toBeInTheDocument();
    expect(screen.getByText('Cannot read the result')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(useMissionStore.getState().barOpen).toBe(stillOpen);
  });
});

describe('the running panel', () => {
  it('shows the waiting line until output comes, then the newest chunk\'s activity for a moment', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    stubSidecar({});
    setRun({ phase: 'running', missionId: 'm1', tokenBudget: 10_000, tokensIn: 4000, tokensOut: 4000 });
    render(<MissionBar />);
    expect(screen.getByTestId('mission-waiting')).toBeInTheDocument();
    expect(screen.getByTestId('mission-token-chip')).toHaveTextContent('8.0k / 10.0k tokens');
    act(() => useMissionStore.getState().applyWSEventToTab('m1', 'agent:stdout', 'Bash(ls -la)'));
    expect(screen.queryByTestId('mission-waiting')).toBeNull();
    expect(screen.getByTestId('mission-activity')).toHaveTextContent('Running command...');
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByTestId('mission-activity')).toBeNull();
    expect(screen.getByTestId('mission-output')).toHaveTextContent('Bash(ls -la)');
  });
});

describe('stopping a running mission', () => {
  it.each([
    ['a stop the sidecar carried out', { status: 200, body: { status: 'stopped' } }, 'Mission stopped by user'],
    ['one that had already ended', { status: 409, body: { error: 'The mission has already ended.' } }, 'Mission stopped by user'],
    ['a refused stop', { status: 500, body: { error: 'Kill failed' } }, 'Stop failed: Kill failed'],
  ] as const)('shows the failure panel at once, and tells of %s', async (_, answer, message) => {
    let answerStop: () => void = () => undefined;
    stubSidecar({
      ...availability,
      'POST /api/missions/m1/stop': () => new Promise((resolve) => (answerStop = () => resolve(answer))),
    });
    setRun({ phase: 'running', missionId: 'm1' });
    render(<MissionBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(screen.getByTestId('mission-error-message')).toHaveTextContent('Mission stopped by user');
    await waitFor(() => expect(sentTo('POST', '/api/missions/m1/stop')).toHaveLength(1));
    answerStop();
    await waitFor(() => expect(activeRun().errorMessage).toBe(message));
  });
});

describe('the result panel', () => {
  it('shows the summary when there is no body, and copies the body and the document', async () => {
    stubSidecar({});
    setRun({ phase: 'complete', result: result({ resultSummary: 'In short', keyFindings: 'x' as unknown as string[] }) });
    render(<MissionBar />);
    expect(screen.getByTestId('mission-result-body')).toHaveTextContent('In short');
    expect(screen.queryByText('Key findings')).toBeNull();
    expect(screen.getByTestId('mission-result-tokens')).toHaveTextContent('0 tokens');
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copy MD' }));
    await waitFor(() => expect(clipboard).toEqual(['', '# Explain the cache\n\n']));
  });

  it('promotes once however quickly it is pressed', async () => {
    let answer: () => void = () => undefined;
    stubSidecar({ 'POST /api/missions/m1/promote': () => new Promise((resolve) => (answer = () => resolve({ status: 201, body: { goalId: 'g1' } }))) });
    setRun({ phase: 'complete', result: result() });
    render(<MissionBar />);
    const button = screen.getByRole('button', { name: 'Promote to Goal' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Promoting...' })).toBeInTheDocument());
    answer();
    expect(await screen.findByText('Promoted')).toBeInTheDocument();
    expect(sentTo('POST', '/api/missions/m1/promote')).toHaveLength(1);
  });

  it.each([
    ['an error with its reason', { status: 422, body: { error: 'No steps found.' } }, 'No steps found.'],
    ['an error without one', { status: 500, body: {} }, 'Could not extract a plan from this mission result.'],
    ['an answer that is not JSON', { status: 502, text: 'oops' }, 'Network error creating plan.'],
  ] as const)('tells of a plan refused with %s', async (_, answer, text) => {
    stubSidecar({ 'POST /api/missions/m1/plan': answer });
    setRun({ phase: 'complete', result: result() });
    render(<MissionBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Create Plan' }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Create Plan' })).toBeInTheDocument();
  });

  it('tells why a save or promotion was refused, and marks a save that worked', async () => {
    stubSidecar({
      'POST /api/missions/m%2F1/export': { status: 200, body: { id: 'm/1' } },
      'POST /api/missions/m%2F1/promote': { status: 409, body: { error: 'The mission has not completed.' } },
    });
    setRun({ phase: 'complete', result: result({ id: 'm/1' }) });
    render(<MissionBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Promote to Goal' }));
    expect(await screen.findByText('The mission has not completed.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('button', { name: 'Saved' })).toBeDisabled();
  });

  it('follows up with the same agent and model, its context on and what was said', () => {
    stubSidecar({});
    setRun({
      phase: 'complete',
      adapter: 'codex',
      model: 'o3',
      intent: 'Explain the cache',
      outputLines: ['one', 'two'],
      result: result(),
    });
    render(<MissionBar />);
    fireEvent.click(screen.getByRole('button', { name: 'Follow up' }));
    expect(activeRun()).toMatchObject({
      phase: 'idle',
      intent: '',
      adapter: 'codex',
      model: 'o3',
      contextInherited: true,
      autoModel: true,
      followUpContext: 'Previous query: Explain the cache\n\nPrevious response:\none\ntwo',
    });
    expect(screen.getByTestId('mission-bar')).toBeInTheDocument();
  });
});

describe('the failure panel', () => {
  it('retries on another agent with the run\'s project and files', async () => {
    stubSidecar({
      'GET /api/adapters/available': { status: 200, body: { available: ['claude', 'codex', 'gemini'] } },
      'POST /api/missions': (body) =>
        (body as { adapter: string }).adapter === 'gemini'
          ? { status: 400, body: { error: 'gemini is not installed.' } }
          : { status: 201, body: { id: 'm2' } },
    });
    setRun({
      phase: 'error',
      missionId: 'm1',
      errorMessage: null,
      intent: 'Fix it',
      mode: 'plan',
      sandboxWrite: true,
      projectId: 'p1',
      attachments: ['src/a.ts'],
      tokenBudget: 500,
    });
    render(<MissionBar />);
    expect(screen.getByText('An unknown error occurred.')).toBeInTheDocument();
    expect(screen.queryByText('Try with claude')).toBeNull();
    fireEvent.click(await screen.findByText('Try with gemini'));
    expect(await screen.findByText('gemini is not installed.')).toBeInTheDocument();
    expect(screen.queryByText('Try with gemini')).toBeNull();
    expect(activeRun().phase).toBe('error');

    fireEvent.click(screen.getByText('Try with claude'));
    await waitFor(() => expect(activeRun()).toMatchObject({ phase: 'running', missionId: 'm2', adapter: 'claude' }));
    expect(sent.filter((entry) => entry.method === 'POST').at(-1)?.body).toEqual({
      intent: 'Fix it',
      mode: 'plan',
      contextInherit: false,
      sandboxWrite: true,
      adapter: 'claude',
      attachments: ['src/a.ts'],
      projectId: 'p1',
    });
  });
});
