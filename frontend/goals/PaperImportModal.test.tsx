import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, type ApiRequestOptions } from '../shell/apiFetch';
import PaperImportModal, { paperPollMs } from './PaperImportModal';

// A loaded machine renders and loads modules slowly; the waits and tests allow for it.
vi.setConfig({ testTimeout: 20_000 });

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

interface Sent {
  method: string;
  path: string;
  body: string | null | undefined;
}

type Answer = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

let sent: Sent[];
let answers: Record<string, () => Answer>;

const ok = (body: unknown) => () => ({ status: 200, body });
const paper = (fields: Record<string, unknown> = {}) => ({
  id: 'paper-1',
  title: 'Attention in Small Models',
  authors: 'A. Lovelace',
  abstract: 'We study attention.',
  source_type: 'url',
  source_value: 'https://arxiv.org/abs/1',
  status: 'pending',
  key_contributions_json: null,
  ...fields,
});
const contributions = JSON.stringify([
  { id: 'c1', title: 'Cached keys', description: 'Keys are kept.', complexity: 'high' },
  { title: 'Pruned heads', complexity: 'low' },
]);
const steps = [
  { id: 's1', title: 'Cache keys', description: 'Keep the keys' },
  { id: 's2', title: 'Prune heads', description: null },
  { id: 's3', title: 'Distil', description: null },
];

beforeEach(() => {
  sent = [];
  answers = {
    'GET /api/projects': ok({ data: [{ id: 'p1', name: 'Shop' }, { id: 'p2', name: 'Docs' }] }),
    'GET /api/pipeline-profiles': ok({ data: [{ id: 'profile-default', name: 'Default' }] }),
    'POST /api/papers': () => ({ status: 201, body: paper() }),
    'POST /api/papers/paper-1/analyze': () => ({ status: 202, body: paper({ status: 'analyzing' }) }),
    'GET /api/papers/paper-1': ok(paper({ status: 'analyzed', key_contributions_json: contributions })),
    'POST /api/papers/paper-1/plan': ok({ plan_id: 'plan-1', steps }),
    'POST /api/papers/paper-1/implement': ok({ goalIds: ['g1', 'g2'] }),
  };
  vi.mocked(apiFetch).mockImplementation(async (path: string, options: ApiRequestOptions = {}) => {
    const method = options.method ?? 'GET';
    sent.push({ method, path, body: options.body });
    const answer = answers[`${method} ${path}`];
    const { status, body } = answer ? await answer() : { status: 404, body: { error: 'Not found' } };
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  });
});

afterEach(() => vi.useRealTimers());

const bodyOf = (method: string, path: string) => {
  const request = sent.find((entry) => entry.method === method && entry.path === path);
  return request?.body ? (JSON.parse(request.body) as Record<string, unknown>) : undefined;
};
const posts = () => sent.filter((request) => request.method === 'POST');

function renderDialog(props: { onNavigate?: (view: string) => void } = {}) {
  const onClose = vi.fn();
  const view = render(<PaperImportModal open onClose={onClose} {...props} />);
  return { onClose, rerender: (open: boolean) => view.rerender(<PaperImportModal open={open} onClose={onClose} {...props} />) };
}

async function importUrl(url = 'https://arxiv.org/abs/1') {
  await screen.findByRole('option', { name: 'Shop' });
  fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: url } });
  fireEvent.click(screen.getByTestId('paper-import-btn'));
  await screen.findByRole('button', { name: 'Analyze' });
}

// Only the poll's interval is faked, so Testing Library's own waits keep running.
async function analyse() {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
  await screen.findByText('Analyzing paper...');
  // The poll's timer starts in an effect of that render; it must run before the clock moves.
  await act(async () => undefined);
  await act(async () => vi.advanceTimersByTime(paperPollMs));
}

async function plan() {
  await importUrl();
  await analyse();
  fireEvent.click(await screen.findByRole('button', { name: 'Create Plan' }));
  await screen.findByText('Plan Steps -- select to implement');
}

describe('importing', () => {
  it.each([
    ['url', '   ', 'Please enter a URL.'],
    ['abstract', '\n ', 'Please paste an abstract.'],
  ])('a blank %s gives its hint and sends nothing', async (kind, value, text) => {
    renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    if (kind === 'abstract') fireEvent.click(screen.getByRole('button', { name: 'Abstract' }));
    const field = kind === 'url' ? screen.getByTestId('paper-url-input') : screen.getByPlaceholderText('Paste the paper abstract here...');
    fireEvent.change(field, { target: { value } });
    fireEvent.click(screen.getByTestId('paper-import-btn'));
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(posts()).toEqual([]);
  });

  it('keeps each kind\'s text across a switch, and sends the trimmed text with the chosen project', async () => {
    renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: '  https://arxiv.org/abs/2  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Abstract' }));
    fireEvent.change(screen.getByPlaceholderText('Paste the paper abstract here...'), { target: { value: 'Text' } });
    fireEvent.click(screen.getByRole('button', { name: 'URL' }));
    expect(screen.getByTestId('paper-url-input')).toHaveValue('  https://arxiv.org/abs/2  ');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'p2' } });
    fireEvent.keyDown(screen.getByTestId('paper-url-input'), { key: 'Enter' });
    await screen.findByRole('button', { name: 'Analyze' });
    expect(bodyOf('POST', '/api/papers')).toEqual({
      sourceType: 'url',
      sourceValue: 'https://arxiv.org/abs/2',
      projectId: 'p2',
    });
    expect(screen.getByText('Attention in Small Models')).toBeInTheDocument();
  });

  it('"No project" sends no projectId key, and reopening selects the first project again', async () => {
    const dialog = renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '' } });
    await importUrl();
    expect(Object.keys(bodyOf('POST', '/api/papers')!)).toEqual(['sourceType', 'sourceValue']);

    dialog.rerender(false);
    dialog.rerender(true);
    await waitFor(() => expect(screen.getByRole('combobox')).toHaveValue('p1'));
    expect(screen.getByTestId('paper-url-input')).toHaveValue('');
  });

  it.each([
    ['an answer\'s error', () => ({ status: 400, body: { error: 'A paper\'s URL must start with https://.' } }), 'A paper\'s URL must start with https://.'],
    ['a refusal without JSON', () => ({ status: 500, body: '<html>oops</html>' }), 'Import failed.'],
    ['a request that throws', () => Promise.reject(new Error('down')), 'Network error. Is the Kestrune server running?'],
  ])('%s stays on the first step with its text', async (_case, failure, text) => {
    answers['POST /api/papers'] = failure as () => Answer;
    renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: 'https://x' } });
    fireEvent.click(screen.getByTestId('paper-import-btn'));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByTestId('paper-url-input')).toHaveValue('https://x');
  });

  it.each([
    ['a source of 61 characters is cut with "..."', 'x'.repeat(61), `${'x'.repeat(60)}...`],
    ['one of exactly 60 is shown whole', 'y'.repeat(60), 'y'.repeat(60)],
  ])('a paper without title and abstract: %s', async (_case, source, shown) => {
    answers['POST /api/papers'] = () => ({
      status: 201,
      body: paper({ title: null, abstract: null, source_value: source }),
    });
    renderDialog();
    await importUrl();
    expect(screen.getByText(/^Paper imported\. Source:/)).toHaveTextContent(`Paper imported. Source: ${shown}`);
  });
});

describe('the analysis', () => {
  it('polls every 2000 ms, shows the contributions with their complexity colours, and stops', async () => {
    renderDialog();
    await importUrl();
    await analyse();
    expect(await screen.findByText('Key Contributions (2)')).toBeInTheDocument();
    expect(screen.getAllByTestId('paper-complexity').map((badge) => [badge.textContent, badge.style.color])).toEqual([
      ['HIGH', 'rgb(255, 59, 48)'],
      ['LOW', 'rgb(0, 255, 148)'],
    ]);
    const polls = sent.filter((request) => request.path === '/api/papers/paper-1').length;
    await act(async () => vi.advanceTimersByTime(paperPollMs * 3));
    expect(sent.filter((request) => request.path === '/api/papers/paper-1')).toHaveLength(polls);
  });

  it('goes on while "analyzed" has no contributions text, and a text that does not parse shows none', async () => {
    answers['GET /api/papers/paper-1'] = ok(paper({ status: 'analyzed', key_contributions_json: '' }));
    renderDialog();
    await importUrl();
    await analyse();
    await act(async () => vi.advanceTimersByTime(paperPollMs));
    expect(screen.getByText('Analyzing paper...')).toBeInTheDocument();
    expect(sent.filter((request) => request.path === '/api/papers/paper-1')).toHaveLength(2);

    answers['GET /api/papers/paper-1'] = ok(paper({ status: 'analyzed', key_contributions_json: 'not json' }));
    await act(async () => vi.advanceTimersByTime(paperPollMs));
    expect(
      await screen.findByText('No contributions were extracted. The paper may not have enough content.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Create Plan' })).toBeNull();
  });

  it('a failed analysis returns to the imported paper with its text; a refused start stays there', async () => {
    answers['GET /api/papers/paper-1'] = ok(paper({ status: 'error' }));
    renderDialog();
    await importUrl();
    await analyse();
    expect(await screen.findByRole('alert')).toHaveTextContent('Analysis failed. Please try again.');
    answers['POST /api/papers/paper-1/analyze'] = () => ({ status: 409, body: { error: 'The paper is analyzing.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Analyze' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('The paper is analyzing.'));
    expect(screen.getByRole('button', { name: 'Analyze' })).toBeInTheDocument();
  });
});

describe('the plan and its goals', () => {
  it('selects every step; the count follows the ticks, and a step ticked again comes last', async () => {
    renderDialog();
    await plan();
    const indicator = ['import', 'analyze', 'plan', 'implement'].map(
      (step) => screen.getByTestId(`paper-step-${step}`).dataset.state,
    );
    expect(indicator).toEqual(['done', 'done', 'done', 'current']);
    expect(screen.getByRole('button', { name: 'Implement Selected (3)' })).toBeEnabled();
    const rows = screen.getAllByTestId('paper-plan-step');
    for (const row of rows) fireEvent.click(row);
    expect(screen.getByRole('button', { name: 'Implement Selected (0)' })).toBeDisabled();
    fireEvent.click(rows[2]!);
    fireEvent.click(rows[0]!);
    fireEvent.click(rows[1]!);
    fireEvent.click(rows[0]!);
    fireEvent.click(rows[0]!);
    fireEvent.click(screen.getByRole('button', { name: 'Implement Selected (3)' }));
    expect(await screen.findByText('2 goals created')).toBeInTheDocument();
    expect(bodyOf('POST', '/api/papers/paper-1/implement')).toEqual({
      stepIds: ['s3', 's2', 's1'],
      projectId: 'p1',
      pipelineProfileId: 'profile-default',
    });
  });

  it.each([
    ['no project', { 'GET /api/projects': ok({ data: [] }) }, 'Select a project first.'],
    ['no profile', { 'GET /api/pipeline-profiles': ok({ data: [] }) }, 'Select a pipeline profile first.'],
  ])('with %s the implement button says so and sends nothing', async (_case, changed, text) => {
    Object.assign(answers, changed);
    renderDialog();
    await waitFor(() => expect(sent.filter((request) => request.method === 'GET')).toHaveLength(2));
    fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: 'https://arxiv.org/abs/1' } });
    fireEvent.click(screen.getByTestId('paper-import-btn'));
    await screen.findByRole('button', { name: 'Analyze' });
    await analyse();
    fireEvent.click(await screen.findByRole('button', { name: 'Create Plan' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Implement Selected (3)' }));
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(sent.some((request) => request.path.endsWith('/implement'))).toBe(false);
  });

  it('an empty goal list keeps the progress view', async () => {
    answers['POST /api/papers/paper-1/implement'] = ok({ goalIds: [] });
    renderDialog();
    await plan();
    fireEvent.click(screen.getByRole('button', { name: 'Implement Selected (3)' }));
    await waitFor(() => expect(sent.some((request) => request.path.endsWith('/implement'))).toBe(true));
    await act(async () => undefined);
    expect(screen.getByText('Kestruneing implementation goals to the pipeline.')).toBeInTheDocument();
  });

  it('a refused plan returns to the contributions; a refused implement returns to the plan', async () => {
    answers['POST /api/papers/paper-1/plan'] = () => ({ status: 422, body: {} });
    renderDialog();
    await importUrl();
    await analyse();
    fireEvent.click(await screen.findByRole('button', { name: 'Create Plan' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not create plan.');
    answers['POST /api/papers/paper-1/plan'] = ok({ plan_id: 'plan-1', steps });
    answers['POST /api/papers/paper-1/implement'] = () => Promise.reject(new Error('down'));
    fireEvent.click(screen.getByRole('button', { name: 'Create Plan' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Implement Selected (3)' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Network error.'));
    expect(screen.getByRole('button', { name: 'Implement Selected (3)' })).toBeInTheDocument();
  });

  it('"View in Plans" and "View Floor" close, then navigate', async () => {
    const onNavigate = vi.fn();
    const { onClose } = renderDialog({ onNavigate });
    await plan();
    fireEvent.click(screen.getByRole('button', { name: 'View in Plans' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onNavigate).toHaveBeenLastCalledWith('plans');
    fireEvent.click(screen.getByRole('button', { name: 'Implement Selected (3)' }));
    fireEvent.click(await screen.findByRole('button', { name: 'View Floor' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onNavigate).toHaveBeenLastCalledWith('floor');
  });

  it('without onNavigate offers neither "View in Plans" nor "View Floor"', async () => {
    renderDialog();
    await plan();
    expect(screen.queryByRole('button', { name: 'View in Plans' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Implement Selected (3)' }));
    await screen.findByText('2 goals created');
    expect(screen.queryByRole('button', { name: 'View Floor' })).toBeNull();
    // The result's own "Close" beside the header's ×.
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(2);
  });
});

describe('closing', () => {
  it('Escape closes while a request runs, and the page\'s own key handlers never see it', async () => {
    answers['POST /api/papers'] = () => new Promise(() => {});
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    const { onClose } = renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: 'https://x' } });
    fireEvent.click(screen.getByTestId('paper-import-btn'));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    window.removeEventListener('keydown', pageKeys);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('the backdrop and × close; a click inside the panel does not', async () => {
    const { onClose } = renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('paper-import-modal'));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('paper-import-modal')).toHaveAttribute('data-modal-open');
  });

  it('drops an answer to a request of an earlier opening', async () => {
    let release = () => {};
    answers['POST /api/papers'] = () =>
      new Promise((resolve) => {
        release = () => resolve({ status: 201, body: paper() });
      });
    const dialog = renderDialog();
    await screen.findByRole('option', { name: 'Shop' });
    fireEvent.change(screen.getByTestId('paper-url-input'), { target: { value: 'https://x' } });
    fireEvent.click(screen.getByTestId('paper-import-btn'));
    dialog.rerender(false);
    dialog.rerender(true);
    await act(async () => release());
    expect(screen.getByTestId('paper-url-input')).toHaveValue('');
    expect(screen.queryByRole('button', { name: 'Analyze' })).toBeNull();
  });

  it('polling goes on while closed, and a reopening starts afresh', async () => {
    answers['GET /api/papers/paper-1'] = ok(paper({ status: 'analyzing' }));
    const dialog = renderDialog();
    await importUrl();
    await analyse();
    dialog.rerender(false);
    await act(async () => vi.advanceTimersByTime(paperPollMs));
    expect(sent.filter((request) => request.path === '/api/papers/paper-1')).toHaveLength(2);
    dialog.rerender(true);
    expect(screen.getByTestId('paper-url-input')).toHaveValue('');
    await act(async () => vi.advanceTimersByTime(paperPollMs * 2));
    expect(sent.filter((request) => request.path === '/api/papers/paper-1')).toHaveLength(2);
  });
});
