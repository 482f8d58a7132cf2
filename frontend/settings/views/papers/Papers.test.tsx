import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../../shell/apiFetch';
import { type TestSidecar, testSidecar } from '../../testSidecar';
import type { Paper } from './paperFormat';
import Papers from './Papers';

vi.mock('../../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const paper = (id: string, changes: Partial<Paper> = {}): Paper => ({
  id,
  title: `Paper ${id}`,
  authors: null,
  abstract: null,
  source_type: 'url',
  source_value: `https://example.org/${id}`,
  status: 'pending',
  key_contributions_json: null,
  created_at: new Date().toISOString(),
  ...changes,
});

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/papers?limit=100', {
    body: {
      data: [
        paper('p1', { title: 'Neural nets', abstract: 'About learning.' }),
        paper('p2', { title: 'nets of roads', status: 'planned', plan_id: 'plan-1', key_contributions_json: '[{"title":"Roads"}]' }),
      ],
      total: 2,
    },
  });
  sidecar.answer('GET /api/papers?limit=100&status=done', { body: { data: [], total: 0 } });
});

afterEach(() => vi.restoreAllMocks());

const cardTitles = () => screen.queryAllByTestId('paper-card-title').map((title) => title.textContent);

describe('the paper list', () => {
  it('searches the loaded papers and tells an empty search from an empty filter', async () => {
    render(<Papers />);
    await waitFor(() => expect(cardTitles()).toEqual(['Neural nets', 'nets of roads']));
    expect(screen.getByTestId('papers-subtitle')).toHaveTextContent('Research paper library. 2 imported.');
    expect(screen.getAllByTestId('paper-card')[1]).toHaveTextContent('1 contribution');

    fireEvent.change(screen.getByTestId('papers-search'), { target: { value: ' nets' } });
    expect(cardTitles()).toEqual(['Neural nets']);
    fireEvent.change(screen.getByTestId('papers-search'), { target: { value: 'graphs' } });
    expect(screen.getByTestId('papers-empty')).toHaveTextContent('No matches');
    expect(sidecar.sent()).toEqual(['GET /api/papers?limit=100']);

    fireEvent.change(screen.getByTestId('papers-search'), { target: { value: '' } });
    fireEvent.click(screen.getByTestId('papers-filter-done'));
    expect(await screen.findByText('No papers imported yet')).toBeInTheDocument();
    expect(screen.getByTestId('papers-empty')).toHaveTextContent('+K and select "Import Research Paper" to get started.');
  });

  it('empties the list on an error answer', async () => {
    sidecar.answer('GET /api/papers?limit=100&status=pending', { status: 500, body: { error: 'down' } });
    render(<Papers />);
    await waitFor(() => expect(cardTitles()).toHaveLength(2));
    fireEvent.click(screen.getByTestId('papers-filter-pending'));
    expect(await screen.findByText('No papers imported yet')).toBeInTheDocument();
  });
});

describe('one paper', () => {
  async function open(title: string) {
    render(<Papers />);
    fireEvent.click(await screen.findByText(title));
    return screen.getByTestId('paper-detail');
  }

  it('analyses a pending paper, then reads it and the list again', async () => {
    sidecar.answer('POST /api/papers/p1/analyze', { status: 202, body: paper('p1', { status: 'analyzing' }) });
    sidecar.answer('GET /api/papers/p1', { body: paper('p1', { title: 'Neural nets', status: 'analyzing' }) });
    const detail = await open('Neural nets');
    expect(within(detail).getByTestId('paper-not-analyzed')).toHaveTextContent('Analysis not started.');
    fireEvent.click(within(detail).getByText('Analyze'));
    await waitFor(() => expect(within(detail).getByTestId('paper-status')).toHaveTextContent('Analyzing'));
    expect(within(detail).getAllByText('Working...')[0]).toBeDisabled();
    expect(sidecar.sent().filter((sent) => sent === 'GET /api/papers?limit=100')).toHaveLength(2);
  });

  it('shows the plan steps and contributions of a planned paper', async () => {
    sidecar.answer('GET /api/plans/plan-1', {
      body: { id: 'plan-1', steps: [{ id: 's1', step_order: 1, title: 'Roads', status: 'pending', promoted_to_goal_id: 'g1' }] },
    });
    const detail = await open('nets of roads');
    fireEvent.click(await within(detail).findByText('Implementation Plan (1 steps)'));
    expect(within(detail).getByText('goal created')).toBeInTheDocument();
    fireEvent.click(within(detail).getByText('Key Contributions (1)'));
    expect(within(detail).getByTestId('paper-contribution')).toHaveTextContent('Roads');
    expect(within(detail).getByText('Re-analyze')).toBeInTheDocument();
  });

  it('goes back to the list after an archive, and stays on a refused one', async () => {
    sidecar.answer('DELETE /api/papers/p1', { status: 409, body: { error: 'no' } });
    sidecar.answer('GET /api/papers/p1', { body: paper('p1', { title: 'Neural nets' }) });
    const detail = await open('Neural nets');
    fireEvent.click(within(detail).getByText('Archive'));
    await waitFor(() => expect(sidecar.sent()).toContain('GET /api/papers/p1'));
    expect(screen.getByTestId('paper-detail')).toBeInTheDocument();

    sidecar.answer('DELETE /api/papers/p1', { body: paper('p1', { status: 'archived' }) });
    fireEvent.click(within(screen.getByTestId('paper-detail')).getByText('Archive'));
    await waitFor(() => expect(screen.queryByTestId('paper-detail')).not.toBeInTheDocument());
    expect(screen.getAllByTestId('paper-card')).toHaveLength(2);
  });

  it('offers no button on an archived paper and shows linked goals of one being implemented', async () => {
    sidecar.answer('GET /api/papers?limit=100', {
      body: { data: [paper('p3', { status: 'archived' }), paper('p4', { status: 'implementing' })], total: 2 },
    });
    sidecar.answer('GET /api/goals?paperId=p4&limit=50', {
      body: { data: [{ id: 'g1', title: 'One', status: 'done' }, { id: 'g2', title: 'Two', status: 'running' }] },
    });
    const archived = await open('Paper p3');
    expect(within(archived).queryAllByRole('button').map((button) => button.textContent)).toEqual(['← Back to Papers']);
    fireEvent.click(screen.getByText('← Back to Papers'));
    fireEvent.click(await screen.findByText('Paper p4'));
    const progress = await screen.findByTestId('paper-progress');
    expect(progress).toHaveTextContent('1/2 goals complete');
    expect(within(progress).getByTestId('paper-progress-fill').style.width).toBe('50%');
  });
});
