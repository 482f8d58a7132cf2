import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Reply, type TestSidecar, testSidecar } from '../../settings/testSidecar';
import { apiFetch } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { installBridge, removeBridge } from '../../shell/testBridge';
import { DescriptionParagraphs } from './DescriptionParagraphs';
import { GoalsList } from './GoalsList';
// Loaded up front, so the list's on-demand load of the viewer resolves within a few ticks.
import '../specViewer/SpecViewer';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const listeners = new Set<LiveEventListener>();

beforeEach(() => {
  vi.useFakeTimers();
  sidecar = testSidecar(apiFetch);
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeBridge();
  listeners.clear();
});

const activePath = '/api/goals?limit=20';
const donePath = '/api/goals?limit=20&status=done';
const specsPath = (goalId: string) => `/api/specs?goalId=${goalId}`;
const wait = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));
const countOf = (route: string) => sidecar.sent().filter((sent) => sent === route).length;
const notice = () => screen.queryByTestId('goals-notice')?.textContent ?? null;

const goal = (id: string, status: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Goal ${id}`,
  description: '',
  status,
  ...extra,
});
const spec = (id: string, status: string, content = `# ${id}\n\nThe api and the API and Api.`) => ({
  id,
  goal_id: 'g1',
  title: `Spec ${id}`,
  agent_role: 'spec',
  status,
  content,
});

async function mount(goals: unknown[], specs: unknown[] = []) {
  sidecar.answer(`GET ${activePath}`, { body: { data: goals } });
  sidecar.answer(`GET ${specsPath('g1')}`, { body: { data: specs } });
  const view = render(<GoalsList />);
  await wait();
  return view;
}

const card = (goalId: string) => screen.getAllByTestId('goal-card').find((element) => element.dataset.goalId === goalId)!;
const expand = async (goalId: string) => {
  fireEvent.click(within(card(goalId)).getByTestId('goal-card-header'));
  await wait();
};
const openSpec = async (title: string) => {
  fireEvent.click(screen.getByText(title));
  await wait();
  // The viewer's module comes on demand; here it is loaded already, so it arrives within ticks.
  await waitForViewerModule();
};
const viewer = () => screen.queryByTestId('spec-viewer-modal');
async function waitForViewerModule() {
  for (let tick = 0; tick < 50 && !viewer(); tick++) await act(() => Promise.resolve());
}

describe('loading the goals', () => {
  it('polls 20 goals of the tab every 5 s, asks for done ones on "completed", and keeps them when an answer is unreadable', async () => {
    await mount([goal('g1', 'running'), goal('g2', 'done'), goal('g3', 'failed')]);
    expect(sidecar.sent()).toEqual([`GET ${activePath}`]);
    expect(screen.getAllByTestId('goal-card').map((element) => element.dataset.goalId)).toEqual(['g1', 'g3']);

    sidecar.answer(`GET ${activePath}`, { raw: '<html>busy</html>' });
    await wait(5000);
    expect(countOf(`GET ${activePath}`)).toBe(2);
    expect(screen.getAllByTestId('goal-card')).toHaveLength(2);

    sidecar.answer(`GET ${donePath}`, { body: { data: [goal('g2', 'done'), goal('g4', 'cancelled'), goal('g5', 'running')] } });
    fireEvent.click(screen.getByRole('tab', { name: 'Completed' }));
    await wait();
    expect(sidecar.sent().at(-1)).toBe(`GET ${donePath}`);
    expect(screen.getAllByTestId('goal-card').map((element) => element.dataset.goalId)).toEqual(['g2', 'g4']);
    // The old tab's timer is gone: only the new one polls.
    await wait(5000);
    expect(countOf(`GET ${activePath}`)).toBe(2);
    expect(countOf(`GET ${donePath}`)).toBe(2);

    sidecar.answer(`GET ${donePath}`, { body: {} });
    await wait(5000);
    expect(screen.getByText('No completed goals')).toBeInTheDocument();
  });

  it('reloads on stage, completion and design document events, with the expanded card\'s documents, and on nothing else', async () => {
    await mount([goal('g1', 'running', { current_stage: 'spec' })], [spec('s1', 'approved')]);
    await expand('g1');
    const before = { goals: countOf(`GET ${activePath}`), specs: countOf(`GET ${specsPath('g1')}`) };
    sidecar.answer(`GET ${activePath}`, { body: { data: [goal('g1', 'running', { current_stage: 'implement' })] } });
    await emit({ type: 'goal:stage_changed', goalId: 'g1' });
    expect(within(card('g1')).getByTestId('goal-stage-label')).toHaveTextContent('Implementation');
    await emit({ type: 'goal:complete' });
    await emit({ type: 'spec:status_changed' });
    await emit({ type: 'task:updated' });
    expect(countOf(`GET ${activePath}`)).toBe(before.goals + 3);
    expect(countOf(`GET ${specsPath('g1')}`)).toBe(before.specs + 3);
  });

  it("an older poll's answer that comes after a live event's reload does not put the old stage back", async () => {
    await mount([goal('g1', 'running', { current_stage: 'spec' })]);
    const answer = vi.mocked(apiFetch).getMockImplementation()!;
    let answerPoll = () => {};
    const pollAnswered = new Promise<void>((resolve) => {
      answerPoll = resolve;
    });
    vi.mocked(apiFetch).mockImplementationOnce(async (path, options) => {
      const reply = answer(path, options);
      await pollAnswered;
      return reply;
    });
    await wait(5000);
    sidecar.answer(`GET ${activePath}`, { body: { data: [goal('g1', 'running', { current_stage: 'implement' })] } });
    await emit({ type: 'goal:stage_changed', goalId: 'g1' });
    await wait();
    expect(within(card('g1')).getByTestId('goal-stage-label')).toHaveTextContent('Implementation');
    await act(async () => answerPoll());
    await wait();
    expect(within(card('g1')).getByTestId('goal-stage-label')).toHaveTextContent('Implementation');
  });
});

describe('an expanded card', () => {
  it('polls its design documents every 3 s while one is being written, ignores a late answer, and collapses on Escape', async () => {
    await mount([goal('g1', 'running'), goal('g2', 'running')], [spec('s1', 'draft', '')]);
    await expand('g1');
    expect(within(card('g1')).getByText('Spec s1')).toBeInTheDocument();
    await wait(3000);
    expect(countOf(`GET ${specsPath('g1')}`)).toBe(2);

    sidecar.answer(`GET ${specsPath('g1')}`, { body: { data: [spec('s1', 'pending_review')] } });
    await wait(3000);
    await wait(6000);
    expect(countOf(`GET ${specsPath('g1')}`)).toBe(3);
    expect(within(card('g1')).getByTestId('goal-spec-status')).toHaveTextContent('pending_review');

    // An answer that arrives after the card was collapsed changes nothing.
    let release!: (reply: Reply) => void;
    const held = new Promise<Reply>((resolve) => {
      release = resolve;
    });
    vi.mocked(apiFetch).mockImplementationOnce(async () => {
      const reply = (await held) as { body: unknown };
      return new Response(JSON.stringify(reply.body));
    });
    fireEvent.click(within(card('g1')).getByTestId('goal-card-header'));
    await wait();
    await expand('g1');
    fireEvent.keyDown(window, { key: 'Escape' });
    await wait();
    expect(within(card('g1')).queryByText('Spec s1')).toBeNull();
    release({ body: { data: [spec('s1', 'failed')] } });
    await wait();
    await expand('g1');
    expect(within(card('g1')).getByTestId('goal-spec-status')).toHaveTextContent('pending_review');
  });

  it('cancels in two steps: No at the first sends nothing, "No, keep files" keeps them', async () => {
    await mount([goal('g1', 'running'), goal('g2', 'failed')]);
    await expand('g1');
    sidecar.answer('POST /api/goals/g1/cancel', { body: { ok: true } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'No' }));
    expect(countOf('POST /api/goals/g1/cancel')).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByText('Cancel this goal?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    fireEvent.click(screen.getByRole('button', { name: 'No, keep files' }));
    await wait();
    expect(sidecar.requests.find((request) => request.path === '/api/goals/g1/cancel')?.body).toEqual({ cleanFiles: false });
    expect(notice()).toBe('Goal cancelled');
  });

  it('deletes after a confirmation, reports a refused delete, and lets the first notice\'s timer clear a newer one', async () => {
    await mount([goal('g1', 'running'), goal('g2', 'failed')]);
    await expand('g2');
    sidecar.answer('DELETE /api/goals/g2', { status: 409, body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, delete' }));
    await wait();
    expect(notice()).toBe('Delete failed');
    expect(card('g2')).toBeInTheDocument();

    sidecar.answer('DELETE /api/goals/g2', { body: { ok: true } });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, delete' }));
    await wait();
    expect(notice()).toBe('Goal deleted');
    expect(screen.getAllByTestId('goal-card').map((element) => element.dataset.goalId)).toEqual(['g1']);
    // The first notice's timer clears the newer one as well.
    await wait(4000);
    expect(notice()).toBeNull();
  });

  it.each([
    { name: 'a pause refused with an error', action: 'Pause', route: 'POST /api/goals/g1/pause', reply: { status: 409, body: { error: 'Already paused' } }, shown: 'Already paused' },
    { name: 'a pause refused without one', action: 'Pause', route: 'POST /api/goals/g1/pause', reply: { status: 500, body: {} }, shown: 'Pause failed' },
    { name: 'a pause that went through', action: 'Pause', route: 'POST /api/goals/g1/pause', reply: { body: {} }, shown: 'Goal paused' },
    { name: 'a failed pause request', action: 'Pause', route: 'POST /api/goals/g1/pause', reply: new Error('offline'), shown: null },
  ])('$name shows $shown', async ({ action, route, reply, shown }) => {
    await mount([goal('g1', 'running')]);
    await expand('g1');
    sidecar.answer(route, reply);
    fireEvent.click(screen.getByRole('button', { name: action }));
    await wait();
    expect(notice()).toBe(shown);
  });
});

describe('the preview', () => {
  const answerChain = (port: unknown, key: unknown = 'k3y') => {
    sidecar.answer('GET /api/goals/g1', { body: goal('g1', 'done', { project_id: 'p1' }) });
    sidecar.answer('GET /api/projects/p1', { body: { id: 'p1', directory: '/work/shop' } });
    sidecar.answer('POST /api/preview/start', { body: { port, key } });
  };

  it('asks the host for a window on the preview port, naming the project folder and the goal', async () => {
    const invoke = installBridge(async () => null);
    await mount([goal('g1', 'approved')]);
    await expand('g1');
    answerChain(41234);
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    expect(screen.getByRole('button', { name: 'Starting...' })).toBeDisabled();
    await wait();
    expect(sidecar.requests.find((request) => request.path === '/api/preview/start')?.body).toEqual({
      projectDir: '/work/shop',
      goalId: 'g1',
    });
    expect(invoke.mock.calls).toEqual([
      [
        'webview:create_window',
        { label: 'preview-g1', url: 'http://localhost:41234/?key=k3y', title: 'Preview -- Goal g1', width: 1280, height: 800 },
      ],
    ]);
    expect(screen.getByRole('button', { name: 'Preview' })).toBeEnabled();
  });

  it.each([
    { port: 8080, key: 'k3y', opened: 'http://localhost:8080/?key=k3y', shown: null },
    { port: 8080, key: 'a&b=c#d', opened: 'http://localhost:8080/?key=a%26b%3Dc%23d', shown: null },
    { port: 8080, key: null, opened: null, shown: 'Preview failed' },
    { port: 8080, key: '', opened: null, shown: 'Preview failed' },
    { port: '8080', key: 'k3y', opened: null, shown: 'Preview failed' },
    { port: 70000, key: 'k3y', opened: null, shown: 'Preview failed' },
    { port: 80.5, key: 'k3y', opened: null, shown: 'Preview failed' },
    { port: '1@evil.example', key: 'k3y', opened: null, shown: 'Preview failed' },
  ])('port $port with key $key in a browser opens $opened', async ({ port, key, opened, shown }) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await mount([goal('g1', 'approved')]);
    await expand('g1');
    answerChain(port, key);
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await wait();
    expect(open.mock.calls).toEqual(opened ? [[opened, '_blank', 'noopener']] : []);
    expect(notice()).toBe(shown);
  });

  it('reports the stand-in\'s refusal', async () => {
    await mount([goal('g1', 'approved')]);
    await expand('g1');
    answerChain(1);
    sidecar.answer('POST /api/preview/start', { status: 400, body: { error: 'This goal has no project to preview.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await wait();
    expect(notice()).toBe('This goal has no project to preview.');
  });
});

describe('the design document viewer', () => {
  async function viewSpec(status: string, content?: string) {
    await mount([goal('g1', 'running')], [spec('s1', status, content)]);
    await expand('g1');
    await openSpec('Spec s1');
  }

  it('approves: closes on an OK answer and keeps the document open with the refusal shown otherwise', async () => {
    await viewSpec('pending_review');
    sidecar.answer('POST /api/specs/s1/approve', { status: 409, body: { error: 'The design document is not waiting for review.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await wait();
    expect(viewer()).toBeInTheDocument();
    expect(notice()).toBe('The design document is not waiting for review.');

    sidecar.answer('POST /api/specs/s1/approve', { body: spec('s1', 'approved') });
    const loads = countOf(`GET ${activePath}`);
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await wait();
    expect(viewer()).toBeNull();
    expect(countOf(`GET ${activePath}`)).toBe(loads + 1);
  });

  it('rejects only with feedback, restarts the goal only after an OK reject, and keeps the feedback after a refusal', async () => {
    await viewSpec('pending_review');
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    const feedback = screen.getByPlaceholderText('Describe what the spec should do differently...');
    expect(feedback).toHaveFocus();
    fireEvent.change(feedback, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Reject and regenerate' })).toBeDisabled();

    fireEvent.change(feedback, { target: { value: '  Use a queue  ' } });
    sidecar.answer('POST /api/specs/s1/reject', { status: 500, body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Reject and regenerate' }));
    expect(screen.getByRole('button', { name: 'Submitting...' })).toBeDisabled();
    await wait();
    expect(notice()).toBe('Reject failed');
    expect(countOf('POST /api/goals/g1/start')).toBe(0);
    expect(viewer()).toBeInTheDocument();
    expect(feedback).toHaveValue('  Use a queue  ');

    sidecar.answer('POST /api/specs/s1/reject', { body: {} });
    sidecar.answer('POST /api/goals/g1/start', { body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Reject and regenerate' }));
    await wait();
    const decisions = sidecar.requests.filter((request) => request.method === 'POST');
    expect(decisions.map((request) => [request.path, request.body])).toEqual([
      ['/api/specs/s1/reject', { comment: 'Use a queue' }],
      ['/api/specs/s1/reject', { comment: 'Use a queue' }],
      ['/api/goals/g1/start', undefined],
    ]);
    expect(viewer()).toBeNull();
  });

  it('revises an approved design document: a refusal keeps the form, an OK answer closes with its notice', async () => {
    await viewSpec('approved');
    fireEvent.click(screen.getByRole('button', { name: 'Revise with feedback' }));
    const feedback = screen.getByPlaceholderText('e.g. Add pagination to the API, use WebSocket instead of polling...');
    fireEvent.change(feedback, { target: { value: 'Add paging' } });
    sidecar.answer('POST /api/specs/s1/revise', { status: 502, raw: 'gateway down' });
    fireEvent.click(screen.getByRole('button', { name: 'Revise and regenerate' }));
    await wait();
    expect(notice()).toBe('Revise failed');
    expect(feedback).toHaveValue('Add paging');

    sidecar.answer('POST /api/specs/s1/revise', { body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Revise and regenerate' }));
    await wait();
    expect(viewer()).toBeNull();
    expect(notice()).toBe('Spec revision requested -- regenerating');
  });

  it('searches literally and case-blind, cycles with Enter and Shift+Enter, and closes on Escape in the field', async () => {
    await viewSpec('approved');
    fireEvent.keyDown(window, { key: 'F', ctrlKey: true, shiftKey: true });
    const search = screen.getByPlaceholderText(/^Search spec\.\.\. \((Ctrl|Cmd)\+F\)$/);
    expect(search).not.toHaveFocus();
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    expect(search).toHaveFocus();

    fireEvent.change(search, { target: { value: 'api' } });
    const count = () => screen.getByTestId('spec-search-count').textContent;
    const active = () => [...document.querySelectorAll('[data-search-match]')].findIndex((mark) => mark.hasAttribute('data-active'));
    expect(count()).toBe('1/3');
    expect(active()).toBe(0);
    fireEvent.keyDown(search, { key: 'Enter', shiftKey: true });
    expect([count(), active()]).toEqual(['3/3', 2]);
    fireEvent.keyDown(search, { key: 'Enter' });
    expect([count(), active()]).toEqual(['1/3', 0]);
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(count()).toBe('2/3');

    fireEvent.change(search, { target: { value: 'a.i' } });
    expect(count()).toBe('0 found');
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(count()).toBe('0 found');

    fireEvent.keyDown(search, { key: 'Escape' });
    expect(viewer()).toBeNull();
  });

  it('exports and reports where to, or the refusal', async () => {
    await viewSpec('approved');
    sidecar.answer('POST /api/specs/s1/export', { body: { path: '/data/exports/s1.md' } });
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await wait();
    expect(notice()).toBe('Exported to /data/exports/s1.md');
    sidecar.answer('POST /api/specs/s1/export', { status: 500, body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await wait();
    expect(notice()).toBe('Export failed');
    expect(viewer()).toBeInTheDocument();
  });

  it.each([
    { status: 'generating', body: 'No content yet' },
    { status: 'pending_review', body: 'No content yet' },
    { status: 'draft', body: 'Waiting for first output...' },
  ])('a $status spec without content shows "$body"', async ({ status, body }) => {
    sidecar.answer('GET /api/specs/s1', { body: spec('s1', status, '') });
    await viewSpec(status, '');
    expect(screen.getByText(body)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Export' })).toBeNull();
  });

  it('retries a design document without content: a refusal stays open with its text, an OK start closes', async () => {
    await viewSpec('failed', '');
    sidecar.answer('POST /api/goals/g1/start', { status: 409, body: { error: 'A run is under way.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await wait();
    expect(notice()).toBe('A run is under way.');
    expect(viewer()).toBeInTheDocument();
    sidecar.answer('POST /api/goals/g1/start', new Error('offline'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await wait();
    expect(notice()).toBe('Network error');
    sidecar.answer('POST /api/goals/g1/start', { body: {} });
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await wait();
    expect(viewer()).toBeNull();
  });

  it('follows the polled record, and Escape closes the viewer before it collapses the card', async () => {
    await viewSpec('draft', '');
    sidecar.answer(`GET ${specsPath('g1')}`, { body: { data: [spec('s1', 'pending_review', 'Finished text')] } });
    await wait(3000);
    expect(screen.getByText('Finished text')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Approve' })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(viewer()).toBeNull();
    expect(within(card('g1')).getByText('Spec s1')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(within(card('g1')).queryByText('Spec s1')).toBeNull();
  });
});

describe('a goal description', () => {
  it('shows a question with its whole answer, and cuts a long paragraph at 300 characters', () => {
    const long = 'x'.repeat(301);
    const answer = `Yes, with cards.\n${'y'.repeat(400)}`;
    const { container } = render(<DescriptionParagraphs text={`${long}\n\nWhich payment?\n${answer}\n\n   \n\nLast words`} />);
    expect(screen.getByText(`${'x'.repeat(300)}...`)).toBeInTheDocument();
    expect(screen.getByText('Which payment?')).toBeInTheDocument();
    expect(screen.getByText((_text, element) => element?.textContent === answer && element.tagName === 'DIV')).toBeInTheDocument();
    expect(container.firstElementChild?.children).toHaveLength(3);
  });
});
