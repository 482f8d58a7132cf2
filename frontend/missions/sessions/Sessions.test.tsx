import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { useEventStreamStore } from '../../shell/eventStream';
import { FakeSocket, installFakeSocket } from '../../shell/testSocket';
import Sessions from './Sessions';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

const run = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  adapter: 'claude',
  isCloud: false,
  status: 'running',
  startedAt: new Date().toISOString(),
  endedAt: null,
  taskId: `task-${id}`,
  taskTitle: `Title ${id}`,
  messageCount: 0,
  tokensIn: 0,
  tokensOut: 0,
  pipelineRole: 'implement',
  ...extra,
});

const found = (id: string, adapter: string, canTakeOver = true) => ({
  id,
  adapter,
  canTakeOver,
  status: 'found',
  summary: `Session ${id}`,
  projectDir: '/work/shop',
  gitBranch: null,
  messageCount: 3,
  tokenEstimate: 1200,
  startedAt: '2026-01-01T00:00:00Z',
  lastModifiedAt: '2026-01-01T00:10:00Z',
  sourcePath: `/sessions/${id}.jsonl`,
});

type Answer = (path: string, options?: { method?: string; body?: string | null }) => Promise<Response> | Response;
let answer: Answer;
const sentFrames = () => FakeSocket.latest().sent.map((text) => JSON.parse(text) as Record<string, unknown>);

beforeEach(() => {
  installFakeSocket();
  useEventStreamStore.getState().connect('ws://127.0.0.1:1/ws');
  act(() => FakeSocket.latest().open());
  vi.mocked(apiFetch).mockImplementation(async (path, options) => answer(path, options));
});

afterEach(() => {
  useEventStreamStore.getState().disconnect();
  vi.mocked(apiFetch).mockReset();
});

function answerWith(routes: Record<string, unknown>, fallback: Answer = () => json({})): Answer {
  return (path, options) => {
    const key = `${options?.method ?? 'GET'} ${path.split('?')[0]}`;
    return key in routes ? json(routes[key]) : fallback(path, options);
  };
}

describe('Sessions', () => {
  it('keeps the list of the latest search when an earlier answer comes late', async () => {
    const pending = new Map<string, (response: Response) => void>();
    answer = (path) => {
      if (!path.startsWith('/api/sessions/runs?')) return json({});
      const query = new URLSearchParams(path.split('?')[1]);
      return new Promise((resolve) => pending.set(query.get('q') ?? '', resolve));
    };
    render(<Sessions />);
    fireEvent.change(screen.getByTestId('sessions-search'), { target: { value: 'a' } });
    fireEvent.change(screen.getByTestId('sessions-search'), { target: { value: 'ab ' } });
    await act(async () => pending.get('ab')?.(json({ runs: [run('new')], total: 1 })));
    await act(async () => pending.get('a')?.(json({ runs: [run('stale')], total: 9 })));
    expect(screen.getAllByTestId('session-run-row').map((row) => row.dataset.id)).toEqual(['new']);
    expect(screen.getByTestId('sessions-footer')).toHaveTextContent('1 runs');
  });

  it('follows a selected run live and stops at its end', async () => {
    answer = answerWith({ 'GET /api/sessions/runs': { runs: [run('r1')], total: 1 }, 'GET /api/sessions/runs/r1': { messages: [], run: run('r1') } });
    render(<Sessions />);
    fireEvent.click(await screen.findByTestId('session-run-row'));
    fireEvent.click(await screen.findByTestId('session-follow-live'));
    expect(sentFrames()).toContainEqual({ type: 'chat:subscribe', taskId: 'task-r1' });
    act(() => {
      FakeSocket.latest().receive({ type: 'agent:stdout', runId: 'r1', data: 'Hello ' });
      FakeSocket.latest().receive({ type: 'agent:stdout', runId: 'r1', data: 'world' });
    });
    expect(screen.getAllByTestId('transcript-message')).toHaveLength(1);
    expect(screen.getByTestId('transcript-message-body')).toHaveTextContent('Hello world');
    expect(screen.getAllByTestId('live-badge')).toHaveLength(2);
    act(() => FakeSocket.latest().receive({ type: 'task:status_changed', taskId: 'task-r1', status: 'done' }));
    expect(screen.queryByTestId('live-badge')).toBeNull();
    expect(screen.getByTestId('session-run-detail')).toHaveTextContent('DONE');
    expect(sentFrames()).toContainEqual({ type: 'chat:unsubscribe', taskId: 'task-r1' });
  });

  it('shows a refused import under its row, offers Take Over only where the server says a chat can go on, and opens the chat', async () => {
    answer = answerWith(
      {
        'GET /api/sessions/discover': { sessions: [found('c1', 'claude'), found('g1', 'gemini', false), found('g2', 'gemini'), found('k1', 'codex', false)] },
        'GET /api/adapters/health': { adapters: [{ name: 'claude', available: true, version: '1.2.3   (Claude   Code)' }] } },
      (path, options) => {
        if (path === '/api/sessions/import') {
          const body = JSON.parse(options?.body ?? '{}') as { sessionId: string };
          return body.sessionId === 'g1' ? json({ error: 'The session folder is gone.' }, 400) : json({ taskId: 'task-9', messageCount: 3 }, 201);
        }
        if (path.startsWith('/api/chat/')) return json({ ok: true });
        return json({ runs: [], total: 0 });
      },
    );
    render(<Sessions />);
    fireEvent.click(screen.getByTestId('sessions-tab-external'));
    const rows = await screen.findAllByTestId('session-row');
    expect(screen.getByTestId('sessions-detected')).toHaveTextContent('Detected:claude1.2.3 (Claude Code)');
    expect(screen.getByTestId('session-chip-gemini')).toHaveTextContent('gemini2');
    expect(screen.getByTestId('sessions-nothing-selected')).toHaveTextContent('or use Take Over to continue it in Kestrune');
    expect(rows.map((row) => row.querySelector('[data-testid="session-take-over"]') !== null)).toEqual([true, false, true, false]);

    fireEvent.click(rows[1]!.querySelector('[data-testid="session-import"]')!);
    await waitFor(() => expect(rows[1]).toHaveTextContent('The session folder is gone.'));
    expect(screen.queryByTestId('session-detail')).toBeNull();

    fireEvent.click(rows[0]!.querySelector('[data-testid="session-take-over"]')!);
    expect(await screen.findByTestId('takeover-chat')).toBeInTheDocument();
    // The chat starts from its mount effect, which can run after the chat is first drawn.
    await waitFor(() => expect(vi.mocked(apiFetch)).toHaveBeenCalledWith('/api/chat/task-9/start', { method: 'POST' }));
    await waitFor(() => expect(screen.getByTestId('takeover-status')).toHaveTextContent('active'));
    fireEvent.click(screen.getByTestId('takeover-close'));
    expect(sentFrames()).toContainEqual({ type: 'chat:unsubscribe', taskId: 'task-9' });

    fireEvent.click(rows[0]!.querySelector('[data-testid="session-import"]')!);
    await waitFor(() => expect(rows[0]).toHaveTextContent('Imported (3 messages)'));
    expect(rows[0]).toHaveTextContent('IMPORTED');

    // The detail offers it by the same word.
    fireEvent.click(rows[3]!);
    expect(await screen.findByTestId('session-detail-import')).toBeInTheDocument();
    expect(screen.queryByTestId('session-detail-take-over')).toBeNull();
    fireEvent.click(rows[2]!);
    expect(await screen.findByTestId('session-detail-take-over')).toBeInTheDocument();
  });

  it('names Take Over in the empty pane only while some session can be taken over', async () => {
    answer = answerWith({ 'GET /api/sessions/discover': { sessions: [found('g1', 'gemini', false), { ...found('c1', 'claude'), status: 'imported' }] } }, () => json({ runs: [], total: 0 }));
    render(<Sessions />);
    fireEvent.click(screen.getByTestId('sessions-tab-external'));
    await screen.findAllByTestId('session-row');
    expect(screen.getByTestId('sessions-nothing-selected')).toHaveTextContent('Select a session to view its transcript');
    expect(screen.getByTestId('sessions-nothing-selected')).not.toHaveTextContent('Take Over');
    expect(screen.queryByTestId('session-take-over')).toBeNull();
  });
});
