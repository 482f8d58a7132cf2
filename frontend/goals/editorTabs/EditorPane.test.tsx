// The editor pane inside the dashboard workspace: files opened from the browser and the two
// finders, saving and closing by button and key, and the unsaved text the pane never drops unasked.
// The code editor is a plain text field here; the engine itself is tested in a real page.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, type ApiRequestOptions } from '../../shell/apiFetch';
import { userNameKey } from '../../shell/pageEvents';
import { DashboardWorkspace } from '../dashboard/DashboardWorkspace';
import { useEditorSession } from './editorSession';

vi.setConfig({ testTimeout: 20_000 });

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));
vi.mock('../composer/GoalComposer', () => ({ GoalComposer: () => null }));
vi.mock('../goalsList/GoalsList', () => ({ GoalsList: () => null }));
vi.mock('../PaperImportModal', () => ({ default: () => null }));

// The browser's rows: a click hands the file with its text (none for a picture) to the workspace.
const fileTexts: Record<string, string | undefined> = {
  'src/app.ts': 'export const app = 1;\n',
  'src/util.ts': 'export const util = 2;\n',
  'page.html': '<h1>Hello</h1>',
  'logo.svg': undefined,
};
vi.mock('../files/FileBrowser', () => ({
  FileBrowser: ({ onFileSelect }: { onFileSelect?: (path: string, content: string | undefined) => void }) => (
    <div>
      {Object.entries(fileTexts).map(([path, text]) => (
        <button key={path} type="button" onClick={() => onFileSelect?.(path, text)}>
          browse {path}
        </button>
      ))}
    </div>
  ),
}));

// Like the engine, the field takes Ctrl+S for its own save command and keeps it from the window.
vi.mock('../codeEditor/LazyCodeEditor', () => ({
  LazyCodeEditor: (props: {
    filePath: string;
    content: string;
    language?: string;
    onChange?: (text: string) => void;
    onSave?: (text: string) => void;
  }) => (
    <textarea
      aria-label={`editor of ${props.filePath}`}
      data-language={props.language}
      value={props.content}
      onChange={(event) => props.onChange?.(event.target.value)}
      onKeyDown={(event) => {
        if (!(event.ctrlKey && event.key === 's')) return;
        event.preventDefault();
        event.stopPropagation();
        props.onSave?.(event.currentTarget.value);
      }}
    />
  ),
}));

interface Sent {
  method: string;
  path: string;
  body?: string | null;
}

type Reply = { status: number; body: unknown };

let sent: Sent[];
let answers: Record<string, (request: Sent) => Reply | Promise<Reply>>;

const ok = (body: unknown) => () => ({ status: 200, body });

beforeEach(() => {
  useEditorSession.setState({ projectId: null, tabs: [], active: null, saveStatus: 'idle', htmlView: 'code' });
  localStorage.setItem(userNameKey, 'Ada');
  localStorage.setItem('kestrune:reverseSpec:p1', 'dismissed');
  sent = [];
  answers = {
    'GET /api/projects': ok({ data: [{ id: 'p1', name: 'Shop', directory: '/work/shop' }] }),
    'PUT /api/projects/p1/files/src%2Fapp.ts': ok({ success: true }),
    'PUT /api/projects/p1/files/src%2Futil.ts': ok({ success: true }),
  };
  vi.mocked(apiFetch).mockImplementation(async (path: string, options: ApiRequestOptions = {}) => {
    const request = { method: options.method ?? 'GET', path, body: options.body };
    sent.push(request);
    const answer = answers[`${request.method} ${path}`];
    const { status, body } = answer ? await answer(request) : { status: 404, body: { error: 'Not found' } };
    return new Response(JSON.stringify(body), { status });
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

async function showWorkspace() {
  const view = render(<DashboardWorkspace onNavigate={vi.fn()} onLaunchQuick={vi.fn()} />);
  await waitFor(() => expect(useEditorSession.getState().projectId).toBe('p1'));
  return view;
}

const browse = (path: string) => fireEvent.click(screen.getByRole('button', { name: `browse ${path}` }));
const tabNames = () => screen.queryAllByRole('tab').map((tab) => tab.textContent);
const editor = (path: string) => screen.findByLabelText(`editor of ${path}`);
const saveStatus = () => screen.getByTestId('editor-save-status').textContent;
const puts = () => sent.filter((request) => request.method === 'PUT');
const dirtyDots = () => screen.queryAllByTestId('editor-tab-dirty').length;
const type = async (path: string, text: string) => fireEvent.change(await editor(path), { target: { value: text } });

describe('tabs', () => {
  it('opens files as tabs with their badges, shows the path and hint, and closes back to the home panel', async () => {
    await showWorkspace();
    browse('src/app.ts');
    await editor('src/app.ts');
    expect(screen.getByTestId('editor-path')).toHaveTextContent('src/app.ts');
    expect(screen.getByText(/\+S save \/ .*\+W close \/ .*\+P files/)).toBeInTheDocument();
    expect(await editor('src/app.ts')).toHaveAttribute('data-language', 'typescript');
    browse('logo.svg');
    browse('page.html');
    await waitFor(() => expect(tabNames()).toEqual(['app.tsx', 'logo.svgIMGx', 'page.htmlHTMLx']));

    fireEvent.click(screen.getAllByTitle('Close tab')[2]!);
    fireEvent.click(screen.getAllByTitle('Close tab')[1]!);
    expect(tabNames()).toEqual(['app.tsx']);
    fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
    expect(tabNames()).toEqual([]);
    expect(screen.getByTestId('dashboard-hints')).toBeInTheDocument();
  });

  it('shows an image from its address on the page origin and never writes it on Ctrl+S', async () => {
    await showWorkspace();
    browse('logo.svg');
    const image = await screen.findByRole('img', { name: 'logo.svg' });
    expect(image).toHaveAttribute('src', '/api/projects/p1/files/logo.svg?raw=1');
    const press = fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(press).toBe(false); // the browser's own save is prevented
    expect(puts()).toEqual([]);
  });

  it('previews an HTML tab from its unsaved text in a frame that may only run scripts', async () => {
    await showWorkspace();
    browse('page.html');
    await type('page.html', '<h1>Changed</h1>');
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    const frame = screen.getByTitle('HTML Preview');
    expect(frame).toHaveAttribute('srcdoc', '<h1>Changed</h1>');
    expect(frame).toHaveAttribute('sandbox', 'allow-scripts');
    // A click on a tab goes back to the code.
    fireEvent.click(screen.getByRole('tab'));
    expect(await editor('page.html')).toHaveValue('<h1>Changed</h1>');
  });

  it('asks before closing a tab with unsaved text, and keeps it when the answer is no', async () => {
    await showWorkspace();
    browse('src/app.ts');
    await type('src/app.ts', 'changed');
    expect(dirtyDots()).toBe(1);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByTitle('Close tab'));
    expect(confirm).toHaveBeenCalledWith('Discard unsaved changes to app.ts?');
    expect(tabNames()).toEqual(['app.tsx']);
    confirm.mockReturnValue(true);
    fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
    expect(tabNames()).toEqual([]);
  });

  it('with ten tabs of unsaved text opens nothing more and says to close one', async () => {
    await showWorkspace();
    for (let index = 0; index < 10; index++) {
      useEditorSession.getState().openFile(`f${index}.ts`, 'text');
      useEditorSession.getState().changeActiveText('typed');
    }
    await waitFor(() => expect(tabNames()).toHaveLength(10));
    browse('src/app.ts');
    expect(tabNames()).toHaveLength(10);
    expect(saveStatus()).toBe('Close a tab first');
    expect(screen.queryByLabelText('editor of src/app.ts')).toBeNull();
  });

  it('keeps the project, the tabs and their text for the next showing of the dashboard', async () => {
    const first = await showWorkspace();
    browse('src/app.ts');
    await type('src/app.ts', 'unsaved');
    first.unmount();
    await showWorkspace();
    expect(await editor('src/app.ts')).toHaveValue('unsaved');
    expect(dirtyDots()).toBe(1);
  });
});

describe('saving', () => {
  it('saves once from inside the editor, and a text typed while the save runs stays unsaved after "Saved"', async () => {
    let answerSave = () => {};
    answers['PUT /api/projects/p1/files/src%2Fapp.ts'] = () =>
      new Promise((resolve) => {
        answerSave = () => resolve({ status: 200, body: { success: true } });
      });
    await showWorkspace();
    browse('src/app.ts');
    await type('src/app.ts', 'first');
    const field = await editor('src/app.ts');
    vi.useFakeTimers();
    fireEvent.keyDown(field, { key: 's', ctrlKey: true });
    expect(saveStatus()).toBe('Saving...');
    fireEvent.change(field, { target: { value: 'second' } });
    await act(async () => answerSave());
    expect(saveStatus()).toBe('Saved');
    expect(puts()).toEqual([
      { method: 'PUT', path: '/api/projects/p1/files/src%2Fapp.ts', body: JSON.stringify({ content: 'first' }) },
    ]);
    expect(dirtyDots()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(saveStatus()).toBe('');

    // The window's Ctrl+S saves the active tab's current text.
    fireEvent.keyDown(window, { key: 's', metaKey: true });
    await act(async () => answerSave());
    expect(puts().at(-1)?.body).toBe(JSON.stringify({ content: 'second' }));
    expect(dirtyDots()).toBe(0);
  });

  it('a refused save says "Save failed" for three seconds and leaves the tab unsaved', async () => {
    answers['PUT /api/projects/p1/files/src%2Fapp.ts'] = () => ({ status: 403, body: { error: 'outside' } });
    await showWorkspace();
    browse('src/app.ts');
    await type('src/app.ts', 'changed');
    vi.useFakeTimers();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(saveStatus()).toBe('Save failed');
    expect(dirtyDots()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(saveStatus()).toBe('Save failed');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saveStatus()).toBe('');
  });
});

describe('quick open and search in files', () => {
  const treeAnswer = ok({
    tree: [
      { name: 'README.md', path: 'README.md', type: 'file' },
      { name: 'src', path: 'src', type: 'directory', children: [{ name: 'app.ts', path: 'src/app.ts', type: 'file' }] },
    ],
  });

  it('Ctrl+P lists the files, matches letters in order, and Enter opens the selected one', async () => {
    answers['GET /api/projects/p1/files?depth=10'] = treeAnswer;
    answers['GET /api/projects/p1/files/src%2Fapp.ts'] = ok({ content: 'from disk' });
    await showWorkspace();
    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    const field = await screen.findByPlaceholderText('Search files by name...');
    await waitFor(() => expect(screen.getAllByRole('option').map((row) => row.textContent)).toEqual([
      'README.mdREADME.md',
      'app.tssrc/app.ts',
    ]));
    fireEvent.change(field, { target: { value: 'zz' } });
    expect(screen.getByText('No files match')).toBeInTheDocument();
    fireEvent.change(field, { target: { value: 'sapts' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await editor('src/app.ts')).toHaveValue('from disk');
    expect(screen.queryByPlaceholderText('Search files by name...')).toBeNull();
  });

  it('a read that fails keeps quick open open; Ctrl+P without a project does nothing but keep the key', async () => {
    answers['GET /api/projects/p1/files?depth=10'] = treeAnswer;
    answers['GET /api/projects/p1/files/README.md'] = () => Promise.reject(new Error('offline'));
    await showWorkspace();
    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    fireEvent.click(screen.getAllByRole('option')[0]!);
    await waitFor(() => expect(sent.at(-1)?.path).toBe('/api/projects/p1/files/README.md'));
    await act(async () => undefined);
    expect(screen.getByPlaceholderText('Search files by name...')).toBeInTheDocument();

    cleanup();
    useEditorSession.setState({ projectId: null });
    answers['GET /api/projects'] = ok({ data: [] });
    sent = [];
    render(<DashboardWorkspace onNavigate={vi.fn()} onLaunchQuick={vi.fn()} />);
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(fireEvent.keyDown(window, { key: 'p', ctrlKey: true })).toBe(false);
    await act(async () => undefined);
    expect(screen.queryByPlaceholderText('Search files by name...')).toBeNull();
    expect(sent.map((request) => request.path)).not.toContain('/api/projects/null/files?depth=10');
  });

  it('Ctrl+Shift+F searches as typed, blanks and all, shows the line and opens the hit', async () => {
    answers['GET /api/projects/p1/search?q=+TODO+&limit=30'] = ok({
      results: [{ path: 'src/app.ts', line: 12, text: '  // TODO: tidy' }],
    });
    answers['GET /api/projects/p1/files/src%2Fapp.ts'] = ok({ content: 'from disk' });
    await showWorkspace();
    fireEvent.keyDown(window, { key: 'F', ctrlKey: true, shiftKey: true });
    const field = await screen.findByPlaceholderText('Search in files...');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(field, { target: { value: ' TODO ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    const hit = await screen.findByRole('listitem');
    expect(sent.filter((request) => request.path.includes('/search'))).toHaveLength(1);
    expect(within(hit).getByText(':12')).toBeInTheDocument();
    expect(within(hit).getByText('  // TODO: tidy', { normalizer: (text) => text })).toBeInTheDocument();
    fireEvent.click(hit);
    expect(await editor('src/app.ts')).toHaveValue('from disk');
    expect(screen.queryByPlaceholderText('Search in files...')).toBeNull();
  });

  it('Ctrl+Shift+F without a project opens the search, whose searches send nothing', async () => {
    answers['GET /api/projects'] = ok({ data: [] });
    render(<DashboardWorkspace onNavigate={vi.fn()} onLaunchQuick={vi.fn()} />);
    await waitFor(() => expect(sent).toHaveLength(1));
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true, shiftKey: true });
    const field = await screen.findByPlaceholderText('Search in files...');
    fireEvent.change(field, { target: { value: 'TODO' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => undefined);
    expect(sent).toHaveLength(1);
    expect(screen.getByText('No results')).toBeInTheDocument();
  });
});
