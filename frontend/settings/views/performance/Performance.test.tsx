import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { theme } from '../../../shell/theme';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import Performance, { CorrectionSourceDetails } from './Performance';
import { contextTrailText, effectivenessPercent, formatAverageTime } from './performanceFormat';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

function rgb(hex: string): string {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255})`;
}

const correction = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  instruction: `Instruction ${id}`,
  adapter: '',
  source_review_id: '',
  source_task_id: `task-${id}`,
  exposure_count: 2,
  effectiveness_count: 1,
  ...changes,
});

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/performance/metrics', { body: {} });
  sidecar.answer('GET /api/performance/corrections', { body: { data: [] } });
  sidecar.answer('GET /api/performance/ratings?limit=20', { body: { data: [] } });
});

afterEach(() => vi.restoreAllMocks());

async function opened() {
  render(<Performance />);
  await waitFor(() => expect(screen.queryByTestId('performance-loading')).not.toBeInTheDocument());
}

describe('performance figures', () => {
  it.each([
    [60_000, '60s'],
    [90_000, '1.5m'],
    [45_000, '45s'],
  ])('an average time of %d ms reads %s', (milliseconds, text) => expect(formatAverageTime(milliseconds)).toBe(text));

  it.each([
    [3, 4, 75, theme.success],
    [1, 2, 50, theme.success],
    [0, 0, 0, theme.warn],
  ])('%d effective of %d uses reads %d%%', (effective, exposures, percent, color) => {
    expect(effectivenessPercent(effective, exposures)).toBe(percent);
    render(<CorrectionSourceDetails detail={{ effectiveness_count: effective, exposure_count: exposures }} onClose={() => {}} />);
    const line = screen.getByTestId('correction-effectiveness');
    expect(line).toHaveTextContent(`${percent}% (${effective}/${exposures})`);
    expect(line.style.color).toBe(rgb(color));
  });

  it('writes the present context ids cut to twelve characters', () => {
    const long = '0123456789abcdef0123456789abcdef0123';
    expect(contextTrailText({ review_id: '', task_id: long, goal_id: 'goal-1' })).toBe('Task 0123456789ab -> Goal goal-1');
    expect(contextTrailText(undefined)).toBe('');
  });

  it('shows a tile per adapter in the key order with its rates, tokens and time, and ten of twenty ratings', async () => {
    sidecar.answer('GET /api/performance/metrics', {
      body: {
        byAdapter: {
          gemini: { adapter: 'gemini', totalRuns: 4, completionRate: 0.5, rejectionRate: 0.25, avgTokensIn: 10.4, avgTokensOut: 20.4, avgDurationMs: 90_000 },
          claude: { adapter: 'claude', totalRuns: 1, completionRate: 1, rejectionRate: 0, avgDurationMs: 60_000 },
        },
        adapters: [{ adapter: 'codex' }],
      },
    });
    sidecar.answer('GET /api/performance/ratings?limit=20', {
      body: {
        data: Array.from({ length: 20 }, (_, index) => ({
          id: `rating-${index}`,
          adapter: 'claude',
          rating: index === 0 ? 4 : 0,
          comment: '',
          created_at: '2025-06-01T10:00:00.000Z',
        })),
      },
    });
    await opened();
    const tiles = screen.getAllByTestId('adapter-tile');
    expect(tiles.map((tile) => tile.firstElementChild?.firstElementChild?.textContent)).toEqual(['gemini', 'claude']);
    const gemini = within(tiles[0] as HTMLElement);
    expect(gemini.getByText('4 runs')).toBeInTheDocument();
    expect(gemini.getByText('50.0%')).toBeInTheDocument();
    expect(gemini.getByText('75.0%')).toBeInTheDocument();
    expect(gemini.getAllByTestId('rate-bar-fill')[0]?.style.width).toBe('50%');
    expect(gemini.getByText('Avg tokens: 31')).toBeInTheDocument();
    expect(gemini.getByText('Avg time: 1.5m')).toBeInTheDocument();
    expect(within(tiles[1] as HTMLElement).getByText('Avg time: 60s')).toBeInTheDocument();
    const ratings = screen.getAllByTestId('rating-row');
    expect(ratings).toHaveLength(10);
    expect(ratings[0]).toHaveTextContent('****');
  });

  it('shows every empty text when nothing is known', async () => {
    sidecar.answer('GET /api/performance/corrections', { status: 500, body: { error: 'down', data: [correction('x')] } });
    await opened();
    expect(screen.getByText('No agent runs yet')).toBeInTheDocument();
    expect(screen.getByText('No corrections yet.')).toBeInTheDocument();
    expect(screen.getByText('No ratings yet. Rate agent output in the review modal.')).toBeInTheDocument();
  });
});

describe('corrections', () => {
  it('adds a trimmed correction at the head, sends nothing for blanks, and keeps the text when adding fails', async () => {
    sidecar.answer('GET /api/performance/corrections', { body: { data: [correction('old')] } });
    sidecar.answer('POST /api/performance/corrections', (request) => ({
      status: 201,
      body: correction('new', { ...(request.body as object), source_task_id: '' }),
    }));
    await opened();
    const input = screen.getByTestId('correction-input');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(sidecar.sent().filter((route) => route.startsWith('POST'))).toEqual([]);

    fireEvent.change(input, { target: { value: '  Use strict mode ' } });
    fireEvent.change(screen.getByTestId('correction-adapter'), { target: { value: 'gemini' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(screen.getAllByTestId('correction-row')).toHaveLength(2));
    expect(sidecar.requests.at(-1)?.body).toEqual({ instruction: 'Use strict mode', adapter: 'gemini' });
    expect(screen.getAllByTestId('correction-row')[0]).toHaveTextContent('Use strict mode');
    expect(input).toHaveValue('');
    expect(screen.getByTestId('correction-adapter')).toHaveValue('');

    sidecar.answer('POST /api/performance/corrections', { status: 400, body: { error: 'too long' } });
    fireEvent.change(input, { target: { value: 'Another' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(sidecar.sent().filter((route) => route.startsWith('POST'))).toHaveLength(2));
    await act(async () => {});
    expect(screen.getAllByTestId('correction-row')).toHaveLength(2);
    expect(input).toHaveValue('Another');
  });

  it('removes a correction only once its deactivation succeeded', async () => {
    sidecar.answer('GET /api/performance/corrections', { body: { data: [correction('a', { source_task_id: '' })] } });
    sidecar.answer('DELETE /api/performance/corrections/a', { status: 500, body: { error: 'store failed' } });
    await opened();
    expect(screen.queryByRole('button', { name: 'View Source' })).not.toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Deactivate this correction'));
    await waitFor(() => expect(sidecar.sent()).toContain('DELETE /api/performance/corrections/a'));
    await act(async () => {});
    expect(screen.getByText('Instruction a')).toBeInTheDocument();

    sidecar.answer('DELETE /api/performance/corrections/a', { body: { ok: true } });
    fireEvent.click(screen.getByTitle('Deactivate this correction'));
    await waitFor(() => expect(screen.getByText('No corrections yet.')).toBeInTheDocument());
  });

  it('never shows the first correction’s source under the second', async () => {
    sidecar.answer('GET /api/performance/corrections', { body: { data: [correction('a'), correction('b')] } });
    let answerFirst: () => void = () => {};
    const firstArrived = new Promise<void>((resolve) => (answerFirst = resolve));
    vi.mocked(apiFetch).mockImplementation(
      ((original) => async (path: string, options?: Parameters<typeof apiFetch>[1]) => {
        if (path === '/api/performance/corrections/a') {
          await firstArrived;
          return new Response(JSON.stringify({ resolved_task_title: 'First task', context_trail: {} }), { status: 200 });
        }
        if (path === '/api/performance/corrections/b') {
          return new Response(JSON.stringify({ resolved_task_title: 'Second task' }), { status: 200 });
        }
        return original(path, options);
      })(vi.mocked(apiFetch).getMockImplementation() as typeof apiFetch),
    );
    await opened();
    const [first, second] = screen.getAllByRole('button', { name: 'View Source' });
    fireEvent.click(first as HTMLElement);
    expect(screen.getByRole('button', { name: 'Hide' })).toBeInTheDocument();
    fireEvent.click(second as HTMLElement);
    expect(await screen.findByText('Second task')).toBeInTheDocument();
    await act(async () => answerFirst());
    expect(screen.queryByText('First task')).not.toBeInTheDocument();
    expect(screen.getAllByTestId('correction-source-details')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.queryByTestId('correction-source-details')).not.toBeInTheDocument();
  });
});
