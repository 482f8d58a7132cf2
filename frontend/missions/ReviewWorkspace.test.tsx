import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import { takeKeysFirst } from '../shell/keyboard/firstKeyHandlers';
import * as notifications from '../shell/notifications';
import { type ReviewQueueItem, useReviewStore } from '../shell/reviewStore';
import ReviewWorkspace from './ReviewWorkspace';

type Answer = { status: number; body?: unknown } | 'fail';
type Route = (method: string, body: unknown) => Answer;

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

let sent: Sent[] = [];

/** Answers by "METHOD path"; a path without an answer is a 404. */
function sidecar(routes: Record<string, Route | Answer>) {
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string | URL | Request, init?: RequestInit) => {
      const method = init?.method ?? 'GET';
      const path = String(input);
      const body = typeof init?.body === 'string' ? JSON.parse(init.body) : undefined;
      sent.push({ method, path, body });
      const route = routes[`${method} ${path}`];
      const answer = typeof route === 'function' ? route(method, body) : (route ?? { status: 404, body: { error: 'Not found' } });
      if (answer === 'fail') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(answer.body ?? {}), { status: answer.status });
    }),
  );
}

const item = (targetId: string, tier: ReviewQueueItem['tier'] = 'notify'): ReviewQueueItem => ({
  targetType: 'task',
  targetId,
  tier,
  title: `Task ${targetId}`,
  adapter: 'claude',
  role: 'implement',
  tokensIn: 0,
  tokensOut: 0,
  requestedAt: '2026-12-16T00:00:00Z',
});

const taskRoutes = (id: string, extra: Record<string, Route | Answer> = {}) => ({
  [`GET /api/tasks/${id}`]: { status: 200, body: { id, status: 'awaiting_review', hitl_tier: 'notify' } },
  [`GET /api/tasks/${id}/review-analysis`]: {
    status: 200,
    body: {
      summary: { filesChanged: 2 },
      riskMap: [
        { path: 'src/a.ts', risk: 'high', reason: 'core' },
        { path: 'src/b.ts', risk: 'low', reason: 'docs' },
      ],
      checklist: [],
    },
  },
  ...extra,
});

const sentTo = (method: string, path: string) => sent.filter((request) => request.method === method && request.path === path);

function open(...items: ReviewQueueItem[]) {
  useReviewStore.setState({ queue: items });
  act(() => useReviewStore.getState().openWorkspace());
}

beforeEach(() => {
  useReviewStore.setState(useReviewStore.getInitialState(), true);
  vi.spyOn(notifications, 'notifyReviewNeeded').mockReturnValue(true);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the run under review', () => {
  it('says beside the gates that it changed no file and what its agent warned of', async () => {
    const report = { overall: 'pass', changedFiles: 0, agentWarnings: ['codex declined to run rm -rf build.'] };
    sidecar(
      taskRoutes('t1', {
        'GET /api/tasks/t1': { status: 200, body: { id: 't1', status: 'awaiting_review', hitl_tier: 'notify', verify_json: JSON.stringify(report) } },
      }),
    );
    render(<ReviewWorkspace />);
    open(item('t1'));
    const band = screen.getByTestId('review-gate-band');
    expect(await within(band).findByTestId('run-changed-nothing')).toHaveTextContent('The agent changed no file.');
    expect(within(band).getByTestId('run-warning')).toHaveTextContent('codex declined to run rm -rf build.');
  });
});

describe('deciding', () => {
  it('keeps a refused approval queued with its error, and moves on once one is accepted', async () => {
    let refuse = true;
    sidecar({
      ...taskRoutes('t1', {
        'POST /api/tasks/t1/approve': () =>
          refuse ? { status: 409, body: { error: 'Resolve all checklist items before approving', code: 'CHECKLIST_OPEN' } } : { status: 200 },
      }),
      ...taskRoutes('t2'),
    });
    render(<ReviewWorkspace />);
    open(item('t1'), item('t2'));
    await screen.findByText('1 of 2');

    fireEvent.click(screen.getByTestId('review-approve'));
    expect(await screen.findByTestId('review-decision-error')).toHaveTextContent('Resolve all checklist items before approving');
    expect(useReviewStore.getState().queue.map((queued) => queued.targetId)).toEqual(['t1', 't2']);

    refuse = false;
    fireEvent.click(screen.getByTestId('review-approve'));
    await screen.findByText('Task t2');
    expect(screen.queryByTestId('review-decision-error')).toBeNull();
    expect(screen.queryByText('1 of 2')).toBeNull();
  });

  it('drops an item decided elsewhere and shows the next one', async () => {
    sidecar({
      ...taskRoutes('t1', {
        'POST /api/tasks/t1/approve': { status: 409, body: { error: 'A task that is approved cannot be approved.', code: 'TASK_STATUS' } },
      }),
      ...taskRoutes('t2'),
    });
    render(<ReviewWorkspace />);
    open(item('t1'), item('t2'));
    await screen.findByText('1 of 2');
    fireEvent.click(screen.getByTestId('review-approve'));
    await screen.findByText('Task t2');
    expect(useReviewStore.getState().queue.map((queued) => queued.targetId)).toEqual(['t2']);
    expect(screen.queryByTestId('review-decision-error')).toBeNull();
  });

  it('a refused request for changes stays with its error; an accepted one of the only item closes', async () => {
    sidecar(
      taskRoutes('t1', {
        'POST /api/tasks/t1/reject': (_method, body) =>
          (body as { comment: string }).comment.trim() === '' ? { status: 400, body: { error: 'comment is required.' } } : { status: 200 },
      }),
    );
    render(<ReviewWorkspace />);
    open(item('t1'));
    const feedback = await screen.findByTestId('review-feedback');
    fireEvent.change(feedback, { target: { value: '   ' } });
    fireEvent.keyDown(feedback, { key: 'Enter' });
    expect(sentTo('POST', '/api/tasks/t1/reject')).toEqual([]);
    fireEvent.click(screen.getByText('Request Changes'));
    expect(await screen.findByTestId('review-decision-error')).toHaveTextContent('comment is required.');
    expect(sentTo('POST', '/api/tasks/t1/reject')[0]?.body).toEqual({ comment: '   ' });

    fireEvent.change(feedback, { target: { value: '' } });
    fireEvent.click(screen.getByText('Request Changes'));
    await waitFor(() => expect(useReviewStore.getState().workspaceOpen).toBe(false));
    expect(sentTo('POST', '/api/tasks/t1/reject')[1]?.body).toEqual({ comment: 'Changes requested' });
    expect(useReviewStore.getState().queue).toEqual([]);
  });

  it('Escape closes it before a bubbling listener on the document or a page that takes the keys first sees the key', async () => {
    sidecar(taskRoutes('t1'));
    const behind = vi.fn();
    document.addEventListener('keydown', behind);
    // The goal page it is opened from takes the keys first while it is shown.
    const page = vi.fn((event: KeyboardEvent) => {
      if (event.key === 'Escape') event.stopImmediatePropagation();
    });
    const releasePage = takeKeysFirst(page);
    render(<ReviewWorkspace />);
    open(item('t1'));
    await screen.findByTestId('review-workspace');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(useReviewStore.getState().workspaceOpen).toBe(false);
    expect(behind).not.toHaveBeenCalled();
    expect(page).not.toHaveBeenCalled();
    // Closed, the next Escape is the page's again.
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(page).toHaveBeenCalledTimes(1);
    releasePage();
    document.removeEventListener('keydown', behind);
  });
});

describe('the diff editor', () => {
  const routes = (save: Route) =>
    taskRoutes('t1', {
      'GET /api/tasks/t1/diff': { status: 200, body: { files: [{ path: 'src/a.ts' }, { path: 'src/b.ts' }] } },
      'GET /api/tasks/t1/diff/src%2Fa.ts': { status: 200, body: { hunks: [{ header: '@@ -1 +1 @@', lines: [{ type: 'addition', content: 'one', newLineNumber: 1 }] }] } },
      'GET /api/tasks/t1/diff/src%2Fb.ts': { status: 200, body: { hunks: [] } },
      'GET /api/tasks/t1/files/src%2Fa.ts': { status: 200, body: { content: 'one\n' } },
      'PUT /api/tasks/t1/files/src%2Fa.ts': save,
    });

  async function openEditor() {
    render(<ReviewWorkspace />);
    open(item('t1'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Diff' }));
    await waitFor(() => expect(screen.getByTestId('diff-selected-path')).toHaveTextContent('src/a.ts'));
    fireEvent.click(await screen.findByTestId('diff-edit'));
    return screen.findByTestId('diff-editor');
  }

  it('keeps the text and its file selected after a refused save, and closes on an accepted one', async () => {
    let refuse = true;
    sidecar(routes(() => (refuse ? { status: 409, body: { error: "The task's agent is still at work" } } : { status: 200, body: { committed: true } })));
    const editor = await openEditor();
    fireEvent.change(editor, { target: { value: 'edited\n' } });

    // Neither the rail nor j moves the selection while the editor is open.
    fireEvent.click(within(screen.getByTestId('review-tab-rail')).getByText('b.ts'));
    fireEvent.keyDown(window, { key: 'j' });
    expect(screen.getByTestId('diff-selected-path')).toHaveTextContent('src/a.ts');

    fireEvent.click(screen.getByTestId('diff-save'));
    expect(await screen.findByTestId('diff-save-error')).toHaveTextContent("The task's agent is still at work");
    expect(screen.getByTestId('diff-editor')).toHaveValue('edited\n');

    refuse = false;
    const hunkLoads = sentTo('GET', '/api/tasks/t1/diff/src%2Fa.ts').length;
    fireEvent.click(screen.getByTestId('diff-save'));
    await waitFor(() => expect(screen.queryByTestId('diff-editor')).toBeNull());
    expect(sentTo('PUT', '/api/tasks/t1/files/src%2Fa.ts').map((request) => request.body)).toEqual([{ content: 'edited\n' }, { content: 'edited\n' }]);
    await waitFor(() => expect(sentTo('GET', '/api/tasks/t1/diff/src%2Fa.ts').length).toBe(hunkLoads + 1));
    // Once closed, j moves on again.
    fireEvent.keyDown(window, { key: 'j' });
    expect(screen.getByTestId('diff-selected-path')).toHaveTextContent('src/b.ts');
  });

  it('Tab in the editor inserts two spaces in place of the selection', async () => {
    sidecar(routes(() => ({ status: 200 })));
    const editor = (await openEditor()) as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: 'abcd' } });
    editor.setSelectionRange(1, 3);
    fireEvent.keyDown(editor, { key: 'Tab' });
    expect(editor).toHaveValue('a  d');
  });
});

describe('the conversation', () => {
  let listeners: LiveEventListener[] = [];
  beforeEach(() => {
    listeners = [];
    useEventStreamStore.setState({
      send: () => false,
      onEvent: (listener) => {
        listeners.push(listener);
        return () => {
          listeners = listeners.filter((known) => known !== listener);
        };
      },
    });
  });

  it('counts a refused start as a failure and starts again next time; shows the replies; later questions are sent', async () => {
    let starts = 0;
    sidecar(
      taskRoutes('t1', {
        'POST /api/chat/t1/start': () => (++starts === 1 ? { status: 500, body: { error: 'No agent' } } : { status: 200 }),
        'POST /api/chat/t1/send': { status: 200 },
      }),
    );
    render(<ReviewWorkspace />);
    open(item('t1'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Conversation' }));
    fireEvent.click(screen.getByText('Why did you choose this approach?'));
    await screen.findByText('Failed to send message. The agent may not be running.');

    const input = screen.getByTestId('chat-input');
    fireEvent.change(input, { target: { value: '  spaced  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await screen.findByText('The agent is replying...');
    // The reply of this task's chat shows in the pane; another task's does not.
    act(() => {
      for (const listener of listeners) {
        listener({ type: 'chat:message', taskId: 't2', role: 'agent', content: 'Not this one' });
        listener({ type: 'chat:message', taskId: 't1', role: 'user', content: 'spaced' });
        listener({ type: 'chat:message', taskId: 't1', role: 'agent', content: 'Because it is simpler.' });
      }
    });
    expect(screen.getByText('Because it is simpler.')).toBeInTheDocument();
    expect(screen.queryByText('Not this one')).toBeNull();
    expect(screen.queryByTestId('chat-replying')).toBeNull();
    expect(screen.getAllByTestId('chat-message').map((line) => line.dataset.role)).toEqual(['human', 'agent', 'human', 'agent']);
    act(() => listeners.forEach((listener) => listener({ type: 'chat:error', taskId: 't1', message: 'The agent exited with status 1.' })));
    expect(screen.getByText('Error: The agent exited with status 1.')).toBeInTheDocument();
    fireEvent.change(input, { target: { value: 'third' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(sentTo('POST', '/api/chat/t1/send')).toHaveLength(1));
    expect(sent.filter((request) => request.path.startsWith('/api/chat/')).map((request) => [request.path, request.body])).toEqual([
      ['/api/chat/t1/start', { message: 'Why did you choose this approach?' }],
      ['/api/chat/t1/start', { message: '  spaced  ' }],
      ['/api/chat/t1/send', { message: 'third' }],
    ]);
  });
});
