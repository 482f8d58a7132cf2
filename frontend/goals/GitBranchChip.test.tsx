import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, type ApiRequestOptions } from '../shell/apiFetch';
import { theme } from '../shell/theme';
import { useUIStore } from '../shell/uiStore';
import { GitBranchChip, gitStatusPollMs } from './GitBranchChip';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

// What the fake sidecar answers: a JSON body, a raw body, or a request that fails outright.
type Reply = { status?: number; body: unknown } | { status?: number; raw: string } | Error;

interface SentRequest {
  method: string;
  path: string;
  body?: string;
  contentType: string | null;
  reply: (reply: Reply) => Promise<void>;
}

let requests: SentRequest[];
// Answers given at once, by "METHOD path"; a request without one waits for its reply.
let standing: Map<string, Reply>;

function responseFor(reply: Reply): Response {
  if (reply instanceof Error) throw reply;
  const text = 'raw' in reply ? reply.raw : JSON.stringify(reply.body);
  return new Response(text, { status: reply.status ?? 200 });
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  useUIStore.setState({ activeProjectId: null });
  requests = [];
  standing = new Map();
  vi.mocked(apiFetch).mockImplementation((path: string, options: ApiRequestOptions = {}) => {
    const method = options.method ?? 'GET';
    return new Promise<Response>((resolve, reject) => {
      const request: SentRequest = {
        method,
        path,
        body: options.body ?? undefined,
        contentType: new Headers(options.headers).get('content-type'),
        reply: async (reply) => {
          respond(reply);
          await settle();
        },
      };
      const respond = (reply: Reply) => {
        try {
          resolve(responseFor(reply));
        } catch (error) {
          reject(error);
        }
      };
      requests.push(request);
      const answer = standing.get(`${method} ${path}`);
      if (answer) respond(answer);
    });
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const gitPath = (action: string, projectId = 'p1') => `/api/projects/${projectId}/${action}`;
const answer = (method: string, path: string, reply: Reply) => standing.set(`${method} ${path}`, reply);
const hold = (method: string, path: string) => standing.delete(`${method} ${path}`);
const sent = (method: string, path: string) => requests.filter((r) => r.method === method && r.path === path);
const last = (method: string, path: string) => {
  const matching = sent(method, path);
  const request = matching[matching.length - 1];
  if (!request) throw new Error(`no ${method} ${path} was sent`);
  return request;
};

const repo = (branch: string, uncommittedChanges = 0) => ({ body: { initialized: true, branch, uncommittedChanges } });
const noGit = { body: { initialized: false, uncommittedChanges: 0 } };

async function showChip(status: Reply, projectId = 'p1') {
  answer('GET', gitPath('git-status', projectId), status);
  useUIStore.setState({ activeProjectId: projectId });
  const view = render(<GitBranchChip />);
  await settle();
  return view;
}

// The chip is the first button the component draws; the menu and dialog come after it.
const chip = () => screen.getAllByRole('button')[0] as HTMLElement;
const label = () => chip().textContent;
const menu = () => screen.queryByRole('group', { name: 'Branches' });
const rowNames = () =>
  within(menu() as HTMLElement)
    .queryAllByRole('button')
    .filter((button) => button.title !== '')
    .map((button) => button.title);

async function openMenu() {
  fireEvent.click(chip());
  await settle();
}

describe('GitBranchChip status poll', () => {
  it('draws and asks nothing without a project, then asks at once and every 30 s, until unmounted', async () => {
    answer('GET', gitPath('git-status'), repo('dev'));
    const { container, unmount } = render(<GitBranchChip />);
    await act(() => vi.advanceTimersByTimeAsync(2 * gitStatusPollMs));
    expect(requests).toEqual([]);
    expect(container).toBeEmptyDOMElement();

    act(() => useUIStore.setState({ activeProjectId: 'p1' }));
    await settle();
    expect(sent('GET', gitPath('git-status'))).toHaveLength(1);
    expect(label()).toBe('dev');

    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs - 1));
    expect(sent('GET', gitPath('git-status'))).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sent('GET', gitPath('git-status'))).toHaveLength(2);

    unmount();
    await act(() => vi.advanceTimersByTimeAsync(3 * gitStatusPollMs));
    expect(requests).toHaveLength(2);
  });

  it('puts the project id into the path as one segment', async () => {
    await showChip(repo('dev'), '../a/b#c');
    expect(requests.map((r) => r.path)).toEqual(['/api/projects/..%2Fa%2Fb%23c/git-status']);
  });

  it('draws nothing until the first status has arrived', async () => {
    useUIStore.setState({ activeProjectId: 'p1' });
    const { container } = render(<GitBranchChip />);
    await settle();
    expect(container).toBeEmptyDOMElement();
    await last('GET', gitPath('git-status')).reply(repo('dev'));
    expect(label()).toBe('dev');
  });

  it('restarts on a change of project, keeps the old status until the new one, and drops late answers for the old project', async () => {
    await showChip(repo('one'));
    hold('GET', gitPath('git-status'));
    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs));
    const lateForOldProject = last('GET', gitPath('git-status'));
    await act(() => vi.advanceTimersByTimeAsync(10_000));

    act(() => useUIStore.setState({ activeProjectId: 'p2' }));
    await settle();
    const first = last('GET', gitPath('git-status', 'p2'));
    expect(label()).toBe('one');

    await lateForOldProject.reply(repo('late-one'));
    expect(label()).toBe('one');
    await first.reply(repo('two', 3));
    expect(label()).toBe('two +3');

    // The old project's timer would have fired 20 s after the change; the new one fires after 30 s.
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(requests).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(requests.slice(3).map((r) => r.path)).toEqual([gitPath('git-status', 'p2')]);
  });

  it('never lets an older answer replace a newer one', async () => {
    await showChip(repo('one'));
    hold('GET', gitPath('git-status'));
    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs));
    const older = last('GET', gitPath('git-status'));
    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs));
    await last('GET', gitPath('git-status')).reply(repo('newer'));
    await older.reply(repo('older'));
    expect(label()).toBe('newer');
  });

  it.each<[string, Reply]>([
    ['an error status', { status: 500, body: { initialized: true, branch: 'broken' } }],
    ['a body that is not JSON', { raw: '<html>busy</html>' }],
    ['a null body', { body: null }],
    ['a failed request', new Error('offline')],
  ])('%s draws nothing before the first status and leaves the last status after it', async (_case, failure) => {
    const { container } = await showChip(failure);
    expect(container).toBeEmptyDOMElement();

    answer('GET', gitPath('git-status'), repo('dev', 2));
    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs));
    expect(label()).toBe('dev +2');

    answer('GET', gitPath('git-status'), failure);
    await act(() => vi.advanceTimersByTimeAsync(gitStatusPollMs));
    expect(label()).toBe('dev +2');
  });
});

describe('GitBranchChip looks', () => {
  it.each<[string, Record<string, unknown>, string, string, string]>([
    ['no repository', { initialized: false }, 'no git', theme.error, 'No git repository -- click to initialize'],
    ['a clean branch', { initialized: true, branch: 'dev', uncommittedChanges: 0 }, 'dev', theme.success, 'Click to switch branch'],
    ['one change', { initialized: true, branch: 'dev', uncommittedChanges: 1 }, 'dev +1', theme.warn, '1 uncommitted change -- click to switch branch'],
    ['two changes', { initialized: true, branch: 'dev', uncommittedChanges: 2 }, 'dev +2', theme.warn, '2 uncommitted changes -- click to switch branch'],
    ['no branch name', { initialized: true, uncommittedChanges: 0 }, 'main', theme.success, 'Click to switch branch'],
    ['no branch name with changes', { initialized: true, uncommittedChanges: 4 }, 'main +4', theme.warn, '4 uncommitted changes -- click to switch branch'],
  ])('%s', async (_case, body, shown, colour, tooltip) => {
    await showChip({ body });
    expect(label()).toBe(shown);
    expect(chip()).toHaveAttribute('title', tooltip);
    expect(within(chip()).getByText(shown)).toHaveStyle({ color: colour, fontSize: '9px', fontWeight: '600' });
    const icon = chip().querySelector('svg') as SVGElement;
    expect(icon).toHaveAttribute('stroke', colour);
    expect(icon).toHaveAttribute('width', '11');
  });
});

describe('GitBranchChip branch menu', () => {
  const branchesPath = gitPath('git-branches');
  const listed = {
    body: {
      branches: [
        { name: 'zeta', current: false },
        { name: 'alpha', current: false },
        { name: 'main', current: true },
        { name: 'Beta', current: false },
      ],
    },
  };

  it('opens at once on the list as last read and sorts each answer, the current branch first', async () => {
    await showChip(repo('main'));
    await openMenu();
    expect(menu()).toHaveTextContent('Branches');
    expect(menu()).toHaveTextContent('No branches found');

    await last('GET', branchesPath).reply(listed);
    expect(rowNames()).toEqual(['main', 'alpha', 'Beta', 'zeta']);
    const current = within(menu() as HTMLElement).getByTitle('main');
    expect(current).toHaveTextContent(/^✓main$/);
    expect(current).toHaveStyle({ color: theme.accent, cursor: 'default' });
    expect(within(menu() as HTMLElement).getByTitle('alpha')).toHaveStyle({ color: theme.text, cursor: 'pointer' });

    for (const failure of [{ status: 500, body: { branches: [] } }, { body: { nothing: 1 } }, new Error('offline')]) {
      fireEvent.click(chip());
      expect(menu()).toBeNull();
      await openMenu();
      expect(rowNames()).toEqual(['main', 'alpha', 'Beta', 'zeta']);
      await last('GET', branchesPath).reply(failure);
      expect(rowNames()).toEqual(['main', 'alpha', 'Beta', 'zeta']);
    }
    expect(sent('GET', branchesPath)).toHaveLength(4);
  });

  it.each<[string, () => void]>([
    ['a second click on the chip', () => fireEvent.click(chip())],
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['a press outside', () => fireEvent.mouseDown(document.body)],
  ])('closes on %s, but not on a press inside', async (_case, close) => {
    answer('GET', branchesPath, listed);
    await showChip(repo('main'));
    await openMenu();
    fireEvent.mouseDown(within(menu() as HTMLElement).getByTitle('alpha'));
    fireEvent.mouseDown(chip());
    expect(menu()).not.toBeNull();
    close();
    expect(menu()).toBeNull();
  });

  it('sends nothing for a click on the current branch', async () => {
    answer('GET', branchesPath, listed);
    await showChip(repo('main'));
    await openMenu();
    const before = requests.length;
    fireEvent.click(within(menu() as HTMLElement).getByTitle('main'));
    await settle();
    expect(requests).toHaveLength(before);
    expect(menu()).not.toBeNull();
  });

  it.each<[string, Reply, boolean, RegExp | null]>([
    ['success', { body: { success: true } }, true, null],
    ['success under an error status', { status: 500, body: { success: true } }, true, null],
    ['a refusal', { status: 409, body: { success: false, error: 'dirty tree' } }, false, /^dirty tree$/],
    ['success false without an error', { body: { success: false } }, false, /^Checkout failed$/],
    ['a body that is not JSON', { raw: 'bad gateway', status: 502 }, false, /Invalid JSON/],
    ['a failed request', new Error('offline'), false, /^offline$/],
  ])('switching with %s', async (_case, reply, switched, shownError) => {
    answer('GET', branchesPath, listed);
    await showChip(repo('main'));
    await openMenu();
    const statusReads = sent('GET', gitPath('git-status')).length;

    fireEvent.click(within(menu() as HTMLElement).getByTitle('alpha'));
    await settle();
    const checkout = last('POST', gitPath('git-checkout'));
    expect(JSON.parse(checkout.body ?? '')).toEqual({ branch: 'alpha' });
    expect(checkout.contentType).toBe('application/json');
    expect(within(menu() as HTMLElement).getByTitle('alpha')).toHaveTextContent(/^alpha\.\.\.$/);

    await checkout.reply(reply);
    expect(sent('GET', gitPath('git-status'))).toHaveLength(statusReads + (switched ? 1 : 0));
    if (switched) {
      expect(menu()).toBeNull();
    } else {
      expect(rowNames()).toEqual(['main', 'alpha', 'Beta', 'zeta']);
      expect(within(menu() as HTMLElement).getByTitle('alpha')).toHaveTextContent(/^alpha$/);
      expect(within(menu() as HTMLElement).getByRole('alert')).toHaveTextContent(shownError ?? /.^/);
      // Reopened, the menu starts without the old refusal.
      fireEvent.click(chip());
      await openMenu();
      expect(within(menu() as HTMLElement).queryByRole('alert')).toBeNull();
    }
  });
});

describe('GitBranchChip create branch', () => {
  const branchesPath = gitPath('git-branches');
  const createPath = gitPath('git-create-branch');
  const field = () => screen.getByTestId('git-create-branch-input') as HTMLInputElement;
  const confirm = () => screen.getByTestId('git-create-branch-confirm');

  async function openForm() {
    answer('GET', branchesPath, { body: { branches: [] } });
    await showChip(repo('main'));
    await openMenu();
    fireEvent.click(screen.getByTestId('git-create-branch-btn'));
  }

  it('offers a form filled with "main", refuses a blank name and sends the name trimmed', async () => {
    await openForm();
    expect(field()).toHaveValue('main');
    expect(field()).toHaveAttribute('placeholder', 'main');
    expect(screen.queryByTestId('git-create-branch-btn')).toBeNull();

    fireEvent.change(field(), { target: { value: '   ' } });
    expect(confirm()).toBeDisabled();
    fireEvent.change(field(), { target: { value: '  feature/x ' } });
    expect(confirm()).toBeEnabled();
    fireEvent.click(confirm());
    await settle();

    const create = last('POST', createPath);
    expect(JSON.parse(create.body ?? '')).toEqual({ branch: 'feature/x' });
    expect(create.contentType).toBe('application/json');
    expect(confirm()).toHaveTextContent(/^\.\.\.$/);
    expect(confirm()).toBeDisabled();
    expect(confirm()).toHaveStyle({ opacity: '0.5' });

    const [branchReads, statusReads] = [sent('GET', branchesPath).length, sent('GET', gitPath('git-status')).length];
    await create.reply({ body: { success: true } });
    expect(screen.queryByTestId('git-create-branch-input')).toBeNull();
    expect(sent('GET', branchesPath)).toHaveLength(branchReads + 1);
    expect(sent('GET', gitPath('git-status'))).toHaveLength(statusReads + 1);

    // The name stays for the next branch.
    fireEvent.click(screen.getByTestId('git-create-branch-btn'));
    expect(field()).toHaveValue('  feature/x ');
  });

  it.each<[string, Reply, string | RegExp]>([
    ['the sidecar error', { status: 409, body: { success: false, error: 'branch exists' } }, 'branch exists'],
    ['no error text', { body: { success: false } }, 'Create failed'],
    ['an empty error text', { body: { success: false, error: '' } }, 'Create failed'],
    ['a body that is not JSON', { status: 500, raw: 'Internal error' }, /^Invalid JSON in response body \(status 500/],
    ['a failed request', new Error('connection reset'), 'connection reset'],
  ])('shows %s under the field and keeps the form', async (_case, reply, shown) => {
    await openForm();
    fireEvent.change(field(), { target: { value: 'dev' } });
    fireEvent.click(confirm());
    await settle();
    await last('POST', createPath).reply(reply);

    const error = field().parentElement?.children[1] as HTMLElement;
    if (typeof shown === 'string') expect(error.textContent).toBe(shown);
    else expect(error.textContent).toMatch(shown);
    expect(error).toHaveStyle({ color: theme.error });
    expect(field()).toHaveValue('dev');
    expect(confirm()).toHaveTextContent(/^Create$/);
    expect(confirm()).toBeEnabled();
  });

  it('keeps the form across closing the menu; Cancel clears its error; Escape in the field closes form and menu', async () => {
    await openForm();
    fireEvent.change(field(), { target: { value: 'taken' } });
    fireEvent.click(confirm());
    await settle();
    await last('POST', createPath).reply({ body: { success: false, error: 'branch exists' } });

    fireEvent.click(chip());
    await openMenu();
    expect(field()).toHaveValue('taken');
    expect(menu()).toHaveTextContent('branch exists');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('git-create-branch-input')).toBeNull();
    fireEvent.click(screen.getByTestId('git-create-branch-btn'));
    expect(menu()).not.toHaveTextContent('branch exists');

    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(menu()).toBeNull();
    await openMenu();
    expect(screen.queryByTestId('git-create-branch-input')).toBeNull();
    expect(screen.getByTestId('git-create-branch-btn')).toBeInTheDocument();
  });
});

describe('GitBranchChip initialise git', () => {
  const initPath = gitPath('git-init');
  const dialog = () => screen.queryByRole('dialog', { name: 'Initialize git for this project?' });

  it('opens the confirmation instead of the menu; Cancel and the backdrop close it', async () => {
    await showChip(noGit);
    fireEvent.click(chip());
    expect(dialog()).toHaveTextContent('This creates a .git directory. No files will be committed automatically.');
    expect(menu()).toBeNull();
    expect(sent('GET', gitPath('git-branches'))).toHaveLength(0);

    fireEvent.click(dialog() as HTMLElement);
    expect(dialog()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(dialog()).toBeNull();

    fireEvent.click(chip());
    fireEvent.click((dialog() as HTMLElement).parentElement as HTMLElement);
    expect(dialog()).toBeNull();
    expect(sent('POST', initPath)).toHaveLength(0);
  });

  it.each<[string, Reply, boolean]>([
    ['success', { body: { success: true } }, true],
    ['success false', { body: { success: false } }, false],
    ['a failed request', new Error('offline'), false],
  ])('Initialize closes at once and refreshes the status only on %s', async (_case, reply, refreshed) => {
    await showChip(noGit);
    fireEvent.click(chip());
    fireEvent.click(screen.getByRole('button', { name: 'Initialize' }));
    await settle();
    expect(dialog()).toBeNull();
    const init = last('POST', initPath);
    expect(init.body).toBeUndefined();
    expect(label()).toBe('no git');

    answer('GET', gitPath('git-status'), repo('main'));
    const statusReads = sent('GET', gitPath('git-status')).length;
    await init.reply(reply);
    expect(sent('GET', gitPath('git-status'))).toHaveLength(statusReads + (refreshed ? 1 : 0));
    expect(label()).toBe(refreshed ? 'main' : 'no git');
  });
});
