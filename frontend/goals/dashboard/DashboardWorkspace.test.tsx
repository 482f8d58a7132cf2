import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, type ApiRequestOptions } from '../../shell/apiFetch';
import { type LiveEvent, type LiveEventListener, useEventStreamStore } from '../../shell/eventStream';
import { configChangedEvent, projectAddedEvent, userNameKey } from '../../shell/pageEvents';
import { useEditorSession } from '../editorTabs/editorSession';
import { loadMarkdownRenderer } from '../../shell/ui/MarkdownView';
import { cardMove, offersReverseSpec } from './dashboardRules';
import { reverseSpecKey } from './dashboardStorage';
import { DashboardWorkspace } from './DashboardWorkspace';
import { noSpecStoredText, useReverseSpecSession } from './reverseSpecSession';

// A loaded machine renders and loads modules slowly; the waits and tests allow for it.
vi.setConfig({ testTimeout: 20_000 });

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

// The workspace's children fetch on their own; here they only show what they were given.
vi.mock('../composer/GoalComposer', () => ({
  GoalComposer: ({ projectName }: { projectName: string | null }) => (
    <input data-testid="goal-title-input" aria-label={`composer for ${projectName ?? 'no project'}`} />
  ),
}));
vi.mock('../files/FileBrowser', () => ({
  FileBrowser: ({ projectId, collapsed }: { projectId: string | null; collapsed: boolean }) => (
    <div data-testid="file-browser" data-project={projectId ?? ''} data-collapsed={String(collapsed)} />
  ),
}));
vi.mock('../goalsList/GoalsList', () => ({ GoalsList: () => null }));
vi.mock('../PaperImportModal', () => ({
  default: ({ open }: { open: boolean }) => (open ? <div data-testid="paper-import-modal" /> : null),
}));

interface Sent {
  method: string;
  path: string;
  body: string | null | undefined;
}

type Answer = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

let sent: Sent[];
let answers: Record<string, () => Answer>;
const listeners = new Set<LiveEventListener>();
const emit = (event: LiveEvent) => act(() => listeners.forEach((listener) => listener(event)));

// A written document is drawn as Markdown, as it is once the page has fetched its renderer.
beforeAll(() => loadMarkdownRenderer());

const ok = (body: unknown) => () => ({ status: 200, body });
const project = (id: string, name: string, directory = `/work/${name.toLowerCase()}`) => ({ id, name, directory });
const tree = (...names: string[]) => ({ tree: names.map((name) => ({ name, path: name, type: 'file' })) });

beforeEach(() => {
  // The workspace's project, open files and reverse design documents outlive it within a page;
  // each test is a new page.
  useEditorSession.setState({ projectId: null, tabs: [], active: null, saveStatus: 'idle' });
  useReverseSpecSession.setState({ opened: null, failures: {} });
  vi.spyOn(useEventStreamStore.getState(), 'onEvent').mockImplementation((listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  });
  sent = [];
  answers = {
    'GET /api/projects': ok({ data: [project('p1', 'Shop')] }),
    'GET /api/goals?projectId=p1&limit=1': ok({ data: [], total: 0 }),
    'GET /api/projects/p1/files?depth=2': ok(tree('main.py')),
    // The sidecar's record of a project without a stored design document.
    'GET /api/projects/p1/spec': ok({ project_id: 'p1', content: null, run_id: null, created_at: null }),
    'GET /api/config': ok({}),
  };
  localStorage.setItem(userNameKey, 'Ada');
  vi.mocked(apiFetch).mockImplementation(async (path: string, options: ApiRequestOptions = {}) => {
    const method = options.method ?? 'GET';
    sent.push({ method, path, body: options.body });
    const answer = answers[`${method} ${path}`];
    const { status, body } = answer ? await answer() : { status: 404, body: { error: 'Not found' } };
    return new Response(JSON.stringify(body), { status });
  });
});

afterEach(() => {
  localStorage.clear();
  listeners.clear();
  vi.restoreAllMocks();
});

const prompt = () => screen.queryByText('No spec found for this project');
const surveyed = (projectId: string) =>
  waitFor(() => expect(sent.some((request) => request.path === `/api/projects/${projectId}/files?depth=2`)).toBe(true));

function renderWorkspace() {
  const onNavigate = vi.fn();
  const onLaunchQuick = vi.fn();
  render(<DashboardWorkspace onNavigate={onNavigate} onLaunchQuick={onLaunchQuick} />);
  return { onNavigate, onLaunchQuick };
}

describe('the reverse design document prompt', () => {
  it.each([
    ['no goals, a file and no document', 0, ['main.py'], true],
    ['a goal', 1, ['main.py'], false],
    ['an empty tree', 0, [], false],
    ['a top-level SPEC.md', 0, ['main.py', 'SPEC.md'], false],
    ['a top-level Specs folder', 0, ['Specs'], false],
    ['a top-level .kestrune folder', 0, ['.kestrune', 'main.py'], false],
    ['agent notes', 0, ['AGENTS.md'], false],
    ['a total that is not a number', '3', ['main.py'], true],
  ])('%s: %s', (_case, goalTotal, names, shown) => {
    expect(offersReverseSpec({ goalTotal, topLevel: names.map((name) => ({ name })) })).toBe(shown);
  });

  it('looks only at the top level, and an entry without a name counts as none', () => {
    expect(offersReverseSpec({ goalTotal: 0, topLevel: [{ name: 'docs' }, {}] })).toBe(true);
  });

  it('shows for a project that needs one, and counts failed reads as no goals and an empty tree', async () => {
    renderWorkspace();
    await screen.findByText('No spec found for this project');
    expect(screen.getByTestId('file-browser')).toHaveAttribute('data-collapsed', 'false');

    cleanupAndRender({ 'GET /api/goals?projectId=p1&limit=1': () => ({ status: 500, body: {} }) });
    await screen.findByText('No spec found for this project');

    cleanupAndRender({ 'GET /api/projects/p1/files?depth=2': () => ({ status: 500, body: {} }) });
    await surveyed('p1');
    await act(async () => undefined);
    expect(prompt()).toBeNull();

    // A reverse design document stored for the project counts as its design document.
    cleanupAndRender({
      'GET /api/projects/p1/files?depth=2': ok(tree('main.py')),
      'GET /api/projects/p1/spec': ok({ project_id: 'p1', content: '# Shop', run_id: 'run-0' }),
    });
    await surveyed('p1');
    await act(async () => undefined);
    expect(sent.some((request) => request.path === '/api/projects/p1/spec')).toBe(true);
    expect(prompt()).toBeNull();
  });

  it.each(['done', 'dismissed'])('makes no request for a project stored as "%s"', async (value) => {
    localStorage.setItem(reverseSpecKey('p1'), value);
    renderWorkspace();
    await screen.findByTestId('dashboard-project-label');
    await act(async () => undefined);
    expect(sent.map((request) => request.path)).toEqual(['/api/projects']);
    expect(prompt()).toBeNull();
  });

  it('drops the answer for a project that is no longer active, and a switch hides the prompt', async () => {
    let releaseTree = () => {};
    answers['GET /api/projects'] = ok({ data: [project('p1', 'Shop'), project('p2', 'Docs')] });
    answers['GET /api/projects/p1/files?depth=2'] = () =>
      new Promise((resolve) => {
        releaseTree = () => resolve({ status: 200, body: tree('main.py') });
      });
    answers['GET /api/goals?projectId=p2&limit=1'] = ok({ total: 4 });
    answers['GET /api/projects/p2/files?depth=2'] = ok(tree('index.md'));
    renderWorkspace();
    await surveyed('p1');
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    await surveyed('p2');
    await act(async () => releaseTree());
    expect(prompt()).toBeNull();

    answers['GET /api/projects/p1/files?depth=2'] = ok(tree('main.py'));
    fireEvent.click(screen.getByRole('button', { name: 'Shop' }));
    await screen.findByText('No spec found for this project');
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    expect(prompt()).toBeNull();
  });

  it('"Generate reverse spec" waits, then stores "done"; "Not now" stores "dismissed"', async () => {
    let answerStart = () => {};
    answers['POST /api/projects/p1/reverse-spec'] = () =>
      new Promise((resolve) => {
        answerStart = () => resolve({ status: 202, body: { started: true } });
      });
    renderWorkspace();
    fireEvent.click(await screen.findByRole('button', { name: 'Generate reverse spec' }));
    expect(screen.getByRole('button', { name: 'Analyzing...' })).toBeDisabled();
    expect(sent.at(-1)).toEqual({
      method: 'POST',
      path: '/api/projects/p1/reverse-spec',
      body: JSON.stringify({ scope: 'full' }),
    });
    await act(async () => answerStart());
    expect(prompt()).toBeNull();
    expect(localStorage.getItem(reverseSpecKey('p1'))).toBe('done');

    localStorage.clear();
    cleanupAndRender({});
    fireEvent.click(await screen.findByRole('button', { name: 'Not now' }));
    expect(prompt()).toBeNull();
    expect(localStorage.getItem(reverseSpecKey('p1'))).toBe('dismissed');
  });

  it.each([
    ['the answer\'s error', () => ({ status: 409, body: { error: 'The project folder is not a git repository.' } }), 'The project folder is not a git repository.'],
    ['the fallback for a bare refusal', () => ({ status: 500, body: {} }), 'Could not start the analysis.'],
    ['the fallback for a failed request', () => Promise.reject(new Error('offline')), 'Could not start the analysis.'],
  ])('a failed start shows %s in the prompt and keeps its button', async (_case, failure, text) => {
    answers['POST /api/projects/p1/reverse-spec'] = failure as () => Answer;
    renderWorkspace();
    fireEvent.click(await screen.findByRole('button', { name: 'Generate reverse spec' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Generate reverse spec' })).toBeEnabled();
    expect(localStorage.getItem(reverseSpecKey('p1'))).toBeNull();
  });
});

describe('the reverse design document once its run ends', () => {
  const storedSpec = (runId: string) =>
    ok({ project_id: 'p1', content: '# Shop\n\nSells *things*.', run_id: runId, created_at: '2026-12-17T10:00:00.000Z' });

  /**
   * Clicks "Generate reverse spec" for the run `runId`, after which the project has the document of
   * `storedBy`; the start's answer waits until the returned function is called.
   */
  async function generateHeld(runId: string, storedBy: string) {
    let answerStart = () => {};
    answers['POST /api/projects/p1/reverse-spec'] = () =>
      new Promise((resolve) => {
        answerStart = () => resolve({ status: 202, body: { started: true, runId } });
      });
    renderWorkspace();
    fireEvent.click(await screen.findByRole('button', { name: 'Generate reverse spec' }));
    answers['GET /api/projects/p1/spec'] = storedSpec(storedBy);
    await waitFor(() => expect(sent.at(-1)?.method).toBe('POST'));
    return () => act(async () => answerStart());
  }

  it.each(['after', 'before'])(
    'opens the stored document in the viewer when the end comes %s the start is answered; it offers no Export, and Escape closes it',
    async (when) => {
      const answerStart = await generateHeld('run-1', 'run-1');
      if (when === 'before') {
        await emit({ type: 'agent:complete', runId: 'run-other' });
        await emit({ type: 'agent:complete', runId: 'run-1' });
        await answerStart();
      } else {
        await answerStart();
        const specReads = () => sent.filter((request) => request.path === '/api/projects/p1/spec').length;
        const readsBefore = specReads();
        await emit({ type: 'agent:complete', runId: 'run-other' });
        expect(specReads()).toBe(readsBefore);
        await emit({ type: 'agent:complete', runId: 'run-1' });
      }
      const viewer = await screen.findByRole('dialog', { name: 'Reverse spec of Shop' });
      expect(viewer).toHaveTextContent('Sells things.');
      expect(screen.getByRole('heading', { name: 'Shop' })).toBeInTheDocument();
      expect(screen.getByTestId('spec-viewer-status')).toHaveTextContent('spec / completed');
      expect(screen.queryByRole('button', { name: 'Export' })).toBeNull();
      expect(prompt()).toBeNull();
      expect(localStorage.getItem(reverseSpecKey('p1'))).toBe('done');

      fireEvent.change(screen.getByPlaceholderText(/^Search spec/), { target: { value: 'things' } });
      expect(screen.getByTestId('spec-search-count')).toHaveTextContent('1/1');
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );

  it('is opened by a later showing of the dashboard when the run ends while another view is shown', async () => {
    const answerStart = await generateHeld('run-1', 'run-1');
    await answerStart();
    cleanup();
    await emit({ type: 'agent:complete', runId: 'run-1' });
    await waitFor(() => expect(useReverseSpecSession.getState().opened).not.toBeNull());
    renderWorkspace();
    expect(await screen.findByRole('dialog', { name: 'Reverse spec of Shop' })).toHaveTextContent('Sells things.');
  });

  it.each([
    ['a failed run shows its message', { type: 'agent:error', runId: 'run-1', message: 'The agent crashed.' }, 'The agent crashed.'],
    ['a document of another run counts as none', { type: 'agent:complete', runId: 'run-1' }, noSpecStoredText],
  ])('%s in the prompt again, which offers another try', async (_case, end, text) => {
    const answerStart = await generateHeld('run-1', 'run-older');
    await answerStart();
    expect(prompt()).toBeNull();
    await emit(end);
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem(reverseSpecKey('p1'))).toBeNull();

    answers['POST /api/projects/p1/reverse-spec'] = () => ({ status: 202, body: { started: true, runId: 'run-2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Generate reverse spec' }));
    await waitFor(() => expect(prompt()).toBeNull());
    expect(useReverseSpecSession.getState().failures).toEqual({});
  });
});

// Tests that need a second workspace with other answers start it afresh.
function cleanupAndRender(changed: Record<string, () => Answer>) {
  cleanup();
  sent = [];
  Object.assign(answers, changed);
  renderWorkspace();
}

describe('projects', () => {
  it('without a project: no label, no switch, the composer has none, and Ctrl+O keeps the browser folded', async () => {
    answers['GET /api/projects'] = ok({ data: [] });
    renderWorkspace();
    await waitFor(() => expect(sent).toHaveLength(1));
    await act(async () => undefined);
    expect(screen.queryByTestId('dashboard-project-label')).toBeNull();
    expect(screen.queryByTestId('dashboard-project-switch')).toBeNull();
    expect(screen.getByLabelText('composer for no project')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'o', ctrlKey: true });
    expect(screen.getByTestId('file-browser')).toHaveAttribute('data-collapsed', 'true');
  });

  it('labels the project by its folder, else its name; Ctrl+O unfolds a folded browser and never folds it', async () => {
    answers['GET /api/projects'] = ok({ data: [project('p1', 'Shop', '/work/shop-folder'), project('p2', 'Docs', '')] });
    renderWorkspace();
    expect(await screen.findByTestId('dashboard-project-label')).toHaveTextContent('shop-folder');
    fireEvent.click(screen.getByRole('button', { name: 'Docs' }));
    expect(screen.getByTestId('dashboard-project-label')).toHaveTextContent('Docs');
    const event = new KeyboardEvent('keydown', { key: 'o', metaKey: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(screen.getByTestId('file-browser')).toHaveAttribute('data-collapsed', 'false');
  });

  it('reads the list again on an added project and makes it active; a configuration change keeps the active one', async () => {
    answers['GET /api/projects'] = ok({ data: [project('p1', 'Shop')] });
    renderWorkspace();
    await screen.findByLabelText('composer for Shop');
    expect(screen.queryByTestId('dashboard-project-switch')).toBeNull();

    answers['GET /api/projects'] = ok({ data: [project('p3', 'Added'), project('p1', 'Shop')] });
    act(() => {
      window.dispatchEvent(new CustomEvent(projectAddedEvent, { detail: { id: 'p3' } }));
    });
    await screen.findByLabelText('composer for Added');
    expect(screen.getByTestId('file-browser')).toHaveAttribute('data-project', 'p3');
    expect(screen.getAllByRole('button', { pressed: true }).map((pill) => pill.textContent)).toEqual(['Added']);

    answers['GET /api/projects'] = ok({ data: [project('p4', 'Newest'), project('p3', 'Added'), project('p1', 'Shop')] });
    act(() => {
      window.dispatchEvent(new Event(configChangedEvent));
    });
    await screen.findByRole('button', { name: 'Newest' });
    expect(screen.getByLabelText('composer for Added')).toBeInTheDocument();
  });
});

describe('the action cards', () => {
  it.each([
    [0, 'ArrowDown', { to: 'card', index: 2 }],
    [1, 'ArrowDown', { to: 'card', index: 3 }],
    [2, 'ArrowDown', { to: 'stay' }],
    [3, 'ArrowDown', { to: 'stay' }],
    [0, 'ArrowUp', { to: 'composer' }],
    [1, 'ArrowUp', { to: 'composer' }],
    [2, 'ArrowUp', { to: 'card', index: 0 }],
    [3, 'ArrowUp', { to: 'card', index: 1 }],
    [1, 'ArrowRight', { to: 'card', index: 2 }],
    [3, 'ArrowRight', { to: 'stay' }],
    [2, 'ArrowLeft', { to: 'card', index: 1 }],
    [0, 'ArrowLeft', { to: 'stay' }],
  ])('from card %i, %s', (index, key, move) => {
    expect(cardMove(index, key, 4)).toEqual(move);
  });

  it('run their actions by click and Enter, and Up from the top row focuses the composer', async () => {
    const { onNavigate, onLaunchQuick } = renderWorkspace();
    const cards = await screen.findAllByRole('button', { name: /View Pipeline|Quick Launch|Sessions|Import Paper/ });
    expect(cards.map((card) => card.dataset.testid)).toEqual([
      'action-card-pipeline',
      'action-card-quick',
      'action-card-sessions',
      'action-card-paper',
    ]);
    fireEvent.click(screen.getByTestId('action-card-pipeline'));
    fireEvent.keyDown(screen.getByTestId('action-card-sessions'), { key: 'Enter' });
    expect(onNavigate.mock.calls).toEqual([['agentflow'], ['sessions']]);
    fireEvent.keyDown(screen.getByTestId('action-card-quick'), { key: 'Enter' });
    expect(onLaunchQuick).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('action-card-paper'));
    expect(screen.getByTestId('paper-import-modal')).toBeInTheDocument();

    screen.getByTestId('action-card-sessions').focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(screen.getByTestId('action-card-pipeline'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(screen.getByTestId('goal-title-input'));
  });
});

describe('the user name', () => {
  it('takes the first configured word, capitalised, and stores it', async () => {
    localStorage.clear();
    answers['GET /api/config'] = ok({ userName: 'first second' });
    renderWorkspace();
    expect(await screen.findByText(/, First$/)).toBeInTheDocument();
    expect(localStorage.getItem(userNameKey)).toBe('First');
  });

  it('shows a stored name with one capital and reads no configuration', async () => {
    localStorage.setItem(userNameKey, 'ADA');
    renderWorkspace();
    expect(await screen.findByText(/, Ada$/)).toBeInTheDocument();
    await act(async () => undefined);
    expect(sent.some((request) => request.path === '/api/config')).toBe(false);
  });

  it('goes without a name when the configuration has none or cannot be read', async () => {
    localStorage.clear();
    answers['GET /api/config'] = () => ({ status: 500, body: {} });
    renderWorkspace();
    await waitFor(() => expect(sent.some((request) => request.path === '/api/config')).toBe(true));
    await act(async () => undefined);
    expect(screen.getByTestId('dashboard-greeting').textContent).not.toContain(',');
    expect(localStorage.getItem(userNameKey)).toBeNull();
  });
});
