import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { type Reply, testSidecar } from '../../settings/testSidecar';
import { BrowsePanel } from './BrowsePanel';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const open = (path: string) => `GET /api/files/open?path=${encodeURIComponent(path)}`;
let sidecar: ReturnType<typeof testSidecar>;

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer(open('/home/me'), {
    body: {
      type: 'directory',
      entries: [
        { name: 'notes.md', type: 'file' },
        { name: '.git', type: 'directory' },
        { name: 'src', type: 'directory' },
      ],
    },
  });
});

async function panel(onOpenFile = vi.fn(), onClose = vi.fn()) {
  await act(async () => {
    render(<BrowsePanel startPath="/home/me" onOpenFile={onOpenFile} onClose={onClose} />);
  });
  return { onOpenFile, onClose };
}

async function goTo(path: string) {
  const field = screen.getByTestId('file-browser-path-input');
  fireEvent.change(field, { target: { value: `  ${path} ` } });
  await act(async () => fireEvent.keyDown(field, { key: 'Enter' }));
}

describe('BrowsePanel', () => {
  it('lists folders first, leaves out dot-entries until asked, and counts them all', async () => {
    await panel();
    const rows = () =>
      screen
        .getAllByRole('button')
        .map((button) => button.textContent)
        .filter((text) => /^(src|notes|\.git)/.test(text ?? ''));
    expect(rows()).toEqual(['srcdir', 'notes.md']);
    expect(screen.getByText('3 items')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show hidden' }));
    expect(rows()).toEqual(['.gitdir', 'srcdir', 'notes.md']);
  });

  it.each<[string, Reply, string]>([
    [
      'a path outside the roots',
      { status: 403, body: { code: 'ACCESS_DENIED', error: 'x' } },
      'That path is outside the allowed roots (home, /tmp, /var/log, /opt).',
    ],
    ['a missing path', { status: 404, body: { code: 'FILE_NOT_FOUND', error: 'x' } }, 'Path not found.'],
    ['another refusal', { status: 422, body: { code: 'UNREADABLE', error: 'No access.' } }, 'No access.'],
    ['a refusal without a reason', { status: 500, body: {} }, 'Cannot open: 500'],
    ['a file', { body: { type: 'file', content: 'x' } }, 'That path is a file, not a directory.'],
    ['an answer that is not JSON', { status: 502, raw: '<html></html>' }, 'Network error reading directory.'],
    ['a request that fails', new Error('offline'), 'Network error reading directory.'],
  ])('%s shows its text above the last listing', async (_, reply, text) => {
    sidecar.answer(open('/srv/x'), reply);
    await panel();
    await goTo('/srv/x');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByText('src')).toBeInTheDocument();
    expect(screen.getByTestId('file-browser-path-input')).toHaveValue('/srv/x');
  });

  it("a slower answer for a folder left before does not replace the newer folder's listing", async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => {
      release = resolve;
    });
    const listing = (name: string) => ({ body: { type: 'directory', entries: [{ name, type: 'file' }] } });
    sidecar.answer(open('/srv/slow'), listing('slow.txt'));
    sidecar.answer(open('/srv/fast'), listing('fast.txt'));
    const answer = vi.mocked(apiFetch).getMockImplementation()!;
    vi.mocked(apiFetch).mockImplementation(async (path, options) => {
      if (path.endsWith(encodeURIComponent('/srv/slow'))) await held;
      return answer(path, options);
    });
    await panel();
    await goTo('/srv/slow');
    await goTo('/srv/fast');
    await act(async () => release());
    expect(screen.getByText('fast.txt')).toBeInTheDocument();
    expect(screen.queryByText('slow.txt')).not.toBeInTheDocument();
    expect(screen.getByTestId('file-browser-path-input')).toHaveValue('/srv/fast');
  });

  it('goes up with "../" and opens a file with the path it names', async () => {
    sidecar.answer(open('/home'), { body: { type: 'directory', entries: [] } });
    sidecar.answer(open('/home/me/notes.md'), { body: { type: 'file', content: '# Notes', path: '/home/me/notes.md' } });
    const { onOpenFile, onClose } = await panel();
    await act(async () => fireEvent.click(screen.getByText('notes.md')));
    expect(onOpenFile).toHaveBeenCalledWith('/home/me/notes.md', '# Notes');
    expect(onClose).toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByTitle('Go up')));
    expect(screen.getByTestId('file-browser-path-input')).toHaveValue('/home');
    expect(screen.getByText('Empty')).toBeInTheDocument();
  });
});
