import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import Vault from './Vault';
import type { ReplayDecision, ReplayFile } from './vaultFormat';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const decision = (id: string, changes: Partial<ReplayDecision> = {}): ReplayDecision => ({
  id,
  type: 'implementation',
  timestamp: '2026-12-01T10:00:00.000Z',
  decision: `Decision ${id}`,
  rationale: `Because ${id}`,
  flaggedAsDeviation: false,
  ...changes,
});

const replay = (taskId: string, decisions: ReplayDecision[]): ReplayFile => ({
  task: { id: taskId, title: `Task ${taskId}`, goalTitle: 'Ship it' },
  pipeline: { stage: 'implement', agent: 'claude', tokensIn: 1200, tokensOut: 300 },
  decisions,
});

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/replay', { body: { data: [{ id: 'task-a' }, { id: 'task-b' }] } });
});

afterEach(() => vi.restoreAllMocks());

const entry = (id: string) => screen.getAllByTestId('vault-replay-entry').find((each) => each.textContent === id)!;

describe("the vault's replays", () => {
  it('reads the list once and shows an empty state without replays', async () => {
    sidecar.answer('GET /api/replay', { status: 500, body: { error: 'down' } });
    render(<Vault />);
    expect(await screen.findByText('No replay files yet')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('vault-tab-missions'));
    fireEvent.click(screen.getByTestId('vault-tab-replays'));
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/replay')).toHaveLength(1);
  });

  it('opens a replay with its header, marks its entry and opens one decision at a time', async () => {
    sidecar.answer('GET /api/replay/task-a', {
      body: replay('task-a', [
        decision('d1', {
          type: 'file_change',
          affectedFiles: ['src/a.ts'],
          alternatives: [{ option: 'Rewrite', rejectedBecause: 'too big' }],
          flaggedAsDeviation: true,
          securitySpecRef: 'SEC-2',
        }),
        decision('d2', { alternatives: [] }),
      ]),
    });
    render(<Vault />);
    fireEvent.click(await screen.findByText('task-a'));
    expect(await screen.findByTestId('replay-summary')).toHaveTextContent('2 decisions -- 2k tokens');
    expect(screen.getByTestId('replay-context')).toHaveTextContent('Goal: Ship it -- Stage: implement -- Agent: claude');
    expect(entry('task-a')).toHaveAttribute('data-open', 'true');
    expect(entry('task-b')).toHaveAttribute('data-open', 'false');

    const [first, second] = screen.getAllByTestId('replay-decision');
    expect(within(first!).getByText('⚠ Out-of-scope')).toBeInTheDocument();
    expect(within(first!).getByText('SEC-2')).toBeInTheDocument();
    fireEvent.click(first!);
    expect(within(first!).getByText('src/a.ts')).toBeInTheDocument();
    expect(within(first!).getByText('Alternatives considered:')).toBeInTheDocument();
    fireEvent.click(second!);
    expect(first).toHaveAttribute('data-open', 'false');
    expect(second).toHaveAttribute('data-open', 'true');
    expect(within(second!).getByText('Because d2')).toBeInTheDocument();
    expect(within(second!).queryByText('Alternatives considered:')).not.toBeInTheDocument();
    fireEvent.click(second!);
    expect(second).toHaveAttribute('data-open', 'false');
  });

  it('shows the replay picked last, and keeps the shown one when a pick fails', async () => {
    let answerFirst: (reply: Response) => void = () => {};
    vi.mocked(apiFetch).mockImplementation(async (path: string) => {
      if (path === '/api/replay') return Response.json({ data: [{ id: 'task-a' }, { id: 'task-b' }, { id: 'task-c' }] });
      if (path === '/api/replay/task-a') return new Promise<Response>((resolve) => (answerFirst = resolve));
      if (path === '/api/replay/task-b') return Response.json(replay('task-b', [decision('b1')]));
      return Response.json({ error: 'gone' }, { status: 404 });
    });
    render(<Vault />);
    fireEvent.click(await screen.findByText('task-a'));
    fireEvent.click(screen.getByText('task-b'));
    expect(await screen.findByTestId('replay-title')).toHaveTextContent('Task task-b');
    await act(async () => answerFirst(Response.json(replay('task-a', [decision('a1')]))));
    expect(screen.getByTestId('replay-title')).toHaveTextContent('Task task-b');

    fireEvent.click(screen.getByText('task-c'));
    await waitFor(() => expect(screen.getByTestId('replay-title')).toHaveTextContent('Task task-b'));
    expect(entry('task-b')).toHaveAttribute('data-open', 'true');
    expect(entry('task-c')).toHaveAttribute('data-open', 'false');
  });
});

describe("the vault's missions", () => {
  const intent = 'x'.repeat(200);

  it('reads the list each time the tab is chosen and shows the chosen mission', async () => {
    sidecar.answer('GET /api/missions?limit=50', {
      body: {
        data: [
          {
            id: 'm1',
            intent,
            intentClass: 'question',
            adapter: 'claude',
            mode: 'read',
            tokensIn: 900,
            tokensOut: 600,
            durationMs: 125_000,
            resultContent: null,
            resultSummary: 'A summary',
            keyFindings: ['First finding'],
            patternGroup: null,
            promotedToGoalId: 'goal-1',
            missionFileExportedAt: null,
          },
          { id: 'm2', intent: 'Second', keyFindings: 'not a list', durationMs: 1000 },
        ],
      },
    });
    render(<Vault />);
    fireEvent.click(screen.getByTestId('vault-tab-missions'));
    const rows = await screen.findAllByTestId('vault-mission-row');
    expect(screen.getByTestId('vault-mission-count')).toHaveTextContent('2');
    expect(within(rows[0]!).getByTestId('vault-mission-intent').textContent).toHaveLength(80);
    expect(rows[0]).toHaveTextContent('2m5s');
    expect(rows[0]).toHaveTextContent('1.5k tokens');
    expect(within(rows[0]!).getByText('promoted')).toBeInTheDocument();
    expect(within(rows[0]!).queryByText('pattern')).not.toBeInTheDocument();

    fireEvent.click(rows[0]!);
    const viewer = screen.getByTestId('vault-mission-viewer');
    expect(within(viewer).getByRole('heading').textContent).toHaveLength(200);
    expect(within(viewer).getByTestId('vault-mission-duration')).toHaveTextContent('125s');
    expect(within(viewer).getByTestId('vault-mission-content')).toHaveTextContent('A summary');
    expect(within(viewer).getByText('First finding')).toBeInTheDocument();

    fireEvent.click(rows[1]!);
    expect(screen.getByTestId('vault-mission-content')).toHaveTextContent('No content.');
    expect(screen.queryByTestId('vault-mission-findings')).not.toBeInTheDocument();

    fireEvent.click(screen.getByTestId('vault-tab-replays'));
    fireEvent.click(screen.getByTestId('vault-tab-missions'));
    await waitFor(() => expect(sidecar.sent().filter((sent) => sent === 'GET /api/missions?limit=50')).toHaveLength(2));
    expect(await screen.findByTestId('vault-mission-viewer')).toHaveTextContent('Second');
  });

  it('says so when there are no missions', async () => {
    sidecar.answer('GET /api/missions?limit=50', { body: { data: [] } });
    render(<Vault />);
    fireEvent.click(screen.getByTestId('vault-tab-missions'));
    expect(await screen.findByText('No missions yet')).toBeInTheDocument();
    expect(screen.getByTestId('vault-missions-empty')).toHaveTextContent(/\+M or the command palette\./);
  });
});
