import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { theme } from '../../../shell/theme';
import { useUIStore } from '../../../shell/uiStore';
import { darkCodeColor } from './DarkCodePanel';
import Ledger from './Ledger';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

type Reply = { status?: number; body: unknown } | Promise<{ status?: number; body: unknown }>;
type Route = (path: string) => Reply | undefined;

let route: Route;
let sent: string[];

function respond({ status = 200, body }: { status?: number; body: unknown }): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

beforeEach(() => {
  sent = [];
  route = () => ({ body: {} });
  useUIStore.setState({ activeProjectId: null });
  vi.mocked(apiFetch).mockImplementation(async (path: string) => {
    sent.push(path);
    const reply = route(path) ?? { status: 404, body: { error: 'not found' } };
    return respond(await reply);
  });
});

afterEach(() => vi.restoreAllMocks());

/** The ledger endpoint a path asks for: "summary", "metrics", ..., without its query. */
function endpoint(path: string): string {
  const bare = path.split('?')[0] ?? '';
  return bare === '/api/ledger' ? 'summary' : bare.replace('/api/ledger/', '');
}

function rgb(hex: string): string {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255})`;
}

const value = (testId: string) => screen.getByTestId(`${testId}-value`);

async function opened() {
  render(<Ledger />);
  await waitFor(() => expect(value('stat-total-tokens')).not.toHaveTextContent('...'));
}

describe('Ledger overview', () => {
  it('sends the seven requests with one since and shows every default for empty answers', async () => {
    await opened();
    expect(sent.map(endpoint)).toEqual(['summary', 'metrics', 'insights', 'by-goal', 'by-stage', 'cost', 'efficiency']);
    expect(new Set(sent.map((path) => path.split('?')[1])).size).toBe(1);

    expect(value('stat-total-tokens')).toHaveTextContent('0');
    expect(screen.getByText('est. $0.00')).toBeInTheDocument();
    for (const card of ['stat-tokens-per-task', 'stat-first-pass', 'stat-verify-pass', 'stat-retry-overhead'])
      expect(value(card)).toHaveTextContent('--');
    expect(value('stat-first-pass').style.color).toBe(rgb(theme.warn));
    expect(value('stat-cache-savings')).toHaveTextContent('$0.00');
    expect(screen.queryByText(/hit ratio/)).not.toBeInTheDocument();
    for (const text of [
      'No agent runs in this period.',
      'No cost data for this period.',
      'No goal activity in this period.',
      'No pipeline stage data yet.',
      'No insights yet. Run more tasks to generate patterns.',
    ])
      expect(screen.getByText(text)).toBeInTheDocument();
    expect(within(screen.getByTestId('velocity-grid')).getAllByText('--')).toHaveLength(6);
    for (const absent of ['Stage Duration (P50)', 'Retry Distribution', 'HITL Rejection by Adapter', 'Cache Efficiency', 'Missions', 'Pricing Reference'])
      expect(screen.queryByText(absent)).not.toBeInTheDocument();
    expect(screen.queryByTestId('highest-token-task')).not.toBeInTheDocument();
  });

  it.each([
    [0.7, 0.8, theme.warn, theme.warn],
    [0.71, 0.81, theme.success, theme.success],
  ])('colours a first-pass rate of %d and a verify rate of %d', async (firstPass, verify, firstColor, verifyColor) => {
    route = (path) =>
      endpoint(path) === 'metrics'
        ? { body: { quality: { firstPassApprovalRate: firstPass, verifyPassRate: verify } } }
        : { body: {} };
    await opened();
    expect(value('stat-first-pass').style.color).toBe(rgb(firstColor));
    expect(value('stat-verify-pass').style.color).toBe(rgb(verifyColor));
  });

  it('draws the first eight of twelve goals scaled to the largest of all, and merges the cost rows in order', async () => {
    const goals = Array.from({ length: 12 }, (_, index) => ({
      goal_id: `goal-${index}`,
      title: index === 1 ? undefined : `Goal ${index}`,
      tokens: index === 11 ? 10_000 : 1_000,
    }));
    route = (path) => {
      const name = endpoint(path);
      if (name === 'by-goal') return { body: { data: goals } };
      if (name === 'cost') return { body: { byAdapter: { gemini: { tokens: 2_000, cost: 0.5 }, claude: { tokens: 10 } } } };
      if (name === 'metrics')
        return { body: { economics: { costPerAdapter: { claude: { cost: 9 }, codex: { cost: 0.25 }, local: {} } } } };
      return { body: {} };
    };
    await opened();
    const goalSection = screen.getByText('Top Goals by Token Spend').parentElement as HTMLElement;
    const bars = within(goalSection).getAllByTestId('ledger-bar-fill');
    expect(bars).toHaveLength(8);
    expect(bars[0]?.style.width).toBe('10%');
    expect(within(goalSection).getByText('goal-1')).toBeInTheDocument();
    expect(within(goalSection).queryByText('Goal 11')).not.toBeInTheDocument();

    const rows = screen.getAllByTestId('cost-row').map((row) => row.textContent);
    expect(rows).toEqual(['gemini 2k tokens$0.5000', 'claude 10 tokens--', 'codex$0.2500', 'local--']);
  });

  it('shows the cache reads, hit ratios and savings of the efficiency answer', async () => {
    route = (path) =>
      endpoint(path) === 'efficiency'
        ? {
            body: {
              overall: { cacheHitRatio: 0.6122, estimatedSavings: '$14.04', totalCacheReadTokens: 9_000_000, totalInputTokens: 14_700_030 },
              byAdapter: { claude: { cacheHitRatio: 3 / 5.5 }, codex: { cacheHitRatio: 0.75 } },
            },
          }
        : { body: {} };
    await opened();
    expect(value('stat-cache-savings')).toHaveTextContent('$14.04');
    expect(screen.getByText('61% hit ratio')).toBeInTheDocument();
    const section = screen.getByText('Cache Efficiency').parentElement as HTMLElement;
    for (const tile of ['61%', '$14.04', '9.0M']) expect(within(section).getByText(tile)).toBeInTheDocument();
    const bars = within(section).getAllByTestId('ledger-bar').map((bar) => bar.textContent);
    expect(bars).toEqual(['claude cache55%', 'codex cache75%']);
    expect(within(section).getAllByTestId('ledger-bar-fill')[1]?.style.width).toBe('75%');
  });

  it('keeps the 30-day figures when a slower load of today answers after them', async () => {
    let answerToday: (reply: { body: unknown }) => void = () => {};
    const today = new Promise<{ body: unknown }>((resolve) => (answerToday = resolve));
    const since30 = new Date(Date.now() - 2_592_000_000).toISOString().slice(0, 10);
    route = (path) => {
      if (endpoint(path) !== 'summary') return { body: {} };
      return decodeURIComponent(path).includes(`since=${since30}`) ? { body: { totalTokensToday: 30_000 } } : today;
    };
    render(<Ledger />);
    fireEvent.click(screen.getByTestId('observatory-range-30d'));
    await waitFor(() => expect(value('stat-total-tokens')).toHaveTextContent('30k'));
    await act(async () => answerToday({ body: { totalTokensToday: 1 } }));
    expect(value('stat-total-tokens')).toHaveTextContent('30k');
  });

  it('applies nothing when one answer has an error status, keeping the figures from before', async () => {
    route = (path) => (endpoint(path) === 'summary' ? { body: { totalTokensToday: 5_000 } } : { body: {} });
    await opened();
    expect(value('stat-total-tokens')).toHaveTextContent('5k');
    route = (path) =>
      endpoint(path) === 'insights' ? { status: 500, body: { error: 'store failed' } } : { body: { totalTokensToday: 0 } };
    fireEvent.click(screen.getByTestId('observatory-range-7d'));
    await waitFor(() => expect(value('stat-total-tokens')).not.toHaveTextContent('...'));
    expect(value('stat-total-tokens')).toHaveTextContent('5k');
  });
});

describe('Ledger activity tab', () => {
  const activity = {
    totals: { toolCalls: 3, errors: 0, outOfScope: 2, destructive: 1, auditEvents: 4 },
    byAdapter: {},
    recentToolCalls: [
      { id: 'c1', tool_name: 'Bash', args_summary: 'rm -rf build', scope_status: 'out_of_scope', destructive_match: 'recursive delete', status: 'success' },
      { id: 'c2', adapter: 'claude', tool_name: 'Edit', target_path: 'src/a.ts', scope_status: 'in_scope', status: 'error' },
    ],
    recentAudit: [
      { id: 'a1', ts: '2025-06-01T10:00:00.000Z', event_type: 'task_approved', actor: 'user', entity_type: 'task', entity_id: 'task-1' },
      { id: 'a2', ts: '2025-06-01T11:00:00.000Z', event_type: 'config_changed', actor: 'user', entity_type: 'config', entity_id: 'autopilot', detail: 'on' },
    ],
    settings: { autopilot: true, unsafeCliMode: false },
  };

  it('shows the switches, totals and lists, and keeps them when a later load fails', async () => {
    route = (path) => (path === '/api/observatory/activity' ? { body: activity } : { body: {} });
    await opened();
    fireEvent.click(screen.getByTestId('observatory-tab-activity'));
    expect(screen.getByText('Loading activity…')).toBeInTheDocument();
    const autopilot = await screen.findByText('ON — notify tier auto-approved');
    expect(autopilot.style.color).toBe(rgb(theme.warn));
    expect(within(screen.getByTestId('activity-switch-unsafe-cli-mode')).getByText('OFF')).toBeInTheDocument();
    expect(value('activity-errors').style.color).toBe(rgb(theme.text));
    expect(value('activity-out-of-scope').style.color).toBe(rgb(theme.warn));
    expect(value('activity-destructive').style.color).toBe(rgb(theme.error));
    expect(screen.queryByTestId('activity-by-adapter')).not.toBeInTheDocument();

    const [first, second] = screen.getAllByTestId('tool-call-row');
    const firstCells = Array.from(first?.children ?? []) as HTMLElement[];
    expect(firstCells.map((cell) => cell.textContent)).toEqual(['—', 'Bash', 'rm -rf build', 'out_of_scope · destructive', 'success']);
    expect(firstCells[0]?.style.color).toBe(rgb(theme.accent));
    expect(firstCells[3]?.style.color).toBe(rgb(theme.warn));
    expect(second?.children[2]?.textContent).toBe('src/a.ts');
    const [plain, detailed] = screen.getAllByTestId('audit-row');
    expect(plain?.lastElementChild?.textContent).toBe('task:task-1');
    expect(detailed?.lastElementChild?.textContent).toBe('config:autopilot — on');

    route = (path) => (path === '/api/observatory/activity' ? { status: 500, body: { error: 'down' } } : { body: {} });
    fireEvent.click(screen.getByTestId('observatory-tab-overview'));
    fireEvent.click(screen.getByTestId('observatory-tab-activity'));
    await waitFor(() => expect(sent.filter((path) => path === '/api/observatory/activity')).toHaveLength(2));
    await act(async () => {});
    expect(screen.getByText('ON — notify tier auto-approved')).toBeInTheDocument();
  });
});

describe('Ledger dark-code tab', () => {
  it.each([
    [0.4, theme.success],
    [0.41, theme.warn],
    [0.7, theme.warn],
    [0.71, theme.error],
  ])('colours a ratio of %d by risk', (ratio, color) => expect(darkCodeColor(ratio)).toBe(color));

  it('sends nothing without an active project', async () => {
    await opened();
    fireEvent.click(screen.getByTestId('observatory-tab-dark-code'));
    expect(screen.getByText('Select a project to view dark code analysis.')).toBeInTheDocument();
    expect(sent.some((path) => path.startsWith('/api/dark-code'))).toBe(false);
  });

  it('shows the 20 darkest files in a stable order and takes a fallback for a failed request', async () => {
    useUIStore.setState({ activeProjectId: 'project 1' });
    const files = Array.from({ length: 25 }, (_, index) => ({
      filePath: `src/file-${index}.ts`,
      darkLines: index < 10 ? 5 : index,
      totalLines: index === 24 ? 0 : 40,
    }));
    route = (path) => {
      if (path.startsWith('/api/dark-code/ratio')) return { body: { ratio: 0.456, darkLines: 12_312, totalLines: 27_000 } };
      if (path.startsWith('/api/dark-code/by-file')) return { body: { files } };
      if (path.startsWith('/api/dark-code/by-adapter')) return { status: 500, body: { error: 'down', adapters: [{ adapter: 'x' }] } };
      return { body: {} };
    };
    await opened();
    fireEvent.click(screen.getByTestId('observatory-tab-dark-code'));
    const ratio = await screen.findByTestId('dark-code-ratio');
    expect(ratio).toHaveTextContent('46%');
    expect(screen.getByText('12k dark lines')).toBeInTheDocument();
    expect(screen.getByText('27k total')).toBeInTheDocument();
    expect(sent.filter((path) => path.startsWith('/api/dark-code'))).toEqual([
      '/api/dark-code/ratio?projectId=project+1',
      '/api/dark-code/by-file?projectId=project+1&limit=20',
      '/api/dark-code/by-adapter?projectId=project+1',
      '/api/dark-code/trend?projectId=project+1&days=30',
    ]);
    const shown = screen.getAllByTestId('dark-file-row').map((row) => row.firstElementChild?.textContent);
    expect(shown).toEqual([
      ...Array.from({ length: 15 }, (_, index) => `src/file-${24 - index}.ts`),
      ...Array.from({ length: 5 }, (_, index) => `src/file-${index}.ts`),
    ]);
    expect(screen.getAllByTestId('dark-file-ratio')[0]).toHaveTextContent('0%');
    expect(screen.getByText('No adapter breakdown available.')).toBeInTheDocument();
  });

  it('shows the empty box when nothing is known even with trend points, and drops an earlier project’s answer', async () => {
    useUIStore.setState({ activeProjectId: 'project-a' });
    let answerA: (reply: { body: unknown }) => void = () => {};
    const slowA = new Promise<{ body: unknown }>((resolve) => (answerA = resolve));
    route = (path) => {
      if (path === '/api/dark-code/ratio?projectId=project-a') return slowA;
      if (path.startsWith('/api/dark-code/trend')) return { body: { trend: [{ date: '2025-06-01', ratio: 0, darkLines: 0 }] } };
      return { body: {} };
    };
    await opened();
    fireEvent.click(screen.getByTestId('observatory-tab-dark-code'));
    act(() => useUIStore.setState({ activeProjectId: 'project-b' }));
    expect(await screen.findByTestId('dark-code-empty')).toBeInTheDocument();
    await act(async () => answerA({ body: { ratio: 0.9, darkLines: 9, totalLines: 10 } }));
    expect(screen.getByTestId('dark-code-empty')).toBeInTheDocument();
  });
});
