import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch, type ApiRequestOptions } from '../../shell/apiFetch';
import { bridgeGlobal } from '../../shell/hostContract';
import { navigateEvent, projectAddedEvent } from '../../shell/pageEvents';
import { FileBrowser } from './FileBrowser';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

interface Pending {
  method: string;
  path: string;
  answer: (status: number, body: unknown) => Promise<void>;
}

let pending: Pending[];

beforeEach(() => {
  pending = [];
  vi.mocked(apiFetch).mockImplementation(
    (path: string, options: ApiRequestOptions = {}) =>
      new Promise<Response>((resolve) => {
        pending.push({
          method: options.method ?? 'GET',
          path,
          answer: async (status, body) => {
            await act(async () => resolve(new Response(JSON.stringify(body), { status })));
          },
        });
      }),
  );
});

const treeOf = (...names: string[]) => ({
  directory: '/work/shop',
  tree: names.map((name) => ({ name, path: name, type: 'file', extension: 'ts', size: 10 })),
});

function request(method: string, path: string): Pending {
  const found = pending.find((entry) => entry.method === method && entry.path === path);
  const sent = pending.map((entry) => `${entry.method} ${entry.path}`);
  if (!found) throw new Error(`no ${method} ${path} among ${sent.join(', ')}`);
  pending.splice(pending.indexOf(found), 1);
  return found;
}

const browser = (projectId: string | null) => (
  <FileBrowser projectId={projectId} collapsed={false} onToggle={() => undefined} />
);

describe('FileBrowser across a change of project', () => {
  it('drops a late tree answer of the project shown before', async () => {
    const view = render(browser('p1'));
    const first = request('GET', '/api/projects/p1/files?depth=3');
    view.rerender(browser('p2'));
    await request('GET', '/api/projects/p2/files?depth=3').answer(200, treeOf('new.ts'));
    await first.answer(200, treeOf('old.ts'));
    expect(screen.getByText('new.ts')).toBeInTheDocument();
    expect(screen.queryByText('old.ts')).toBeNull();
    expect(screen.getByText('/work/shop')).toBeInTheDocument();
  });

  it('empties the multi-selection, so a delete cannot reach a path of the previous project', async () => {
    const view = render(browser('p1'));
    await request('GET', '/api/projects/p1/files?depth=3').answer(200, treeOf('a.ts', 'b.ts'));
    fireEvent.click(screen.getByText('a.ts'), { ctrlKey: true });
    fireEvent.click(screen.getByText('b.ts'), { metaKey: true });
    expect(screen.getByRole('button', { name: 'Delete 2 files' })).toBeInTheDocument();

    view.rerender(browser('p2'));
    await request('GET', '/api/projects/p2/files?depth=3').answer(200, treeOf('a.ts'));
    expect(screen.queryByRole('button', { name: /^Delete \d/ })).toBeNull();
  });
});

describe('FileBrowser file actions', () => {
  async function shown(...names: string[]) {
    render(browser('p1'));
    await request('GET', '/api/projects/p1/files?depth=3').answer(200, treeOf(...names));
  }

  it('sends a nested path as one segment and keeps the typed path when the create is refused', async () => {
    await shown('a.ts');
    fireEvent.click(screen.getByRole('button', { name: 'New file' }));
    const field = screen.getByPlaceholderText('path/to/file.ts');
    fireEvent.change(field, { target: { value: ' src/new file#1.ts ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await request('PUT', '/api/projects/p1/files/src%2Fnew%20file%231.ts').answer(409, { error: 'The file exists.' });
    expect(screen.getByRole('alert')).toHaveTextContent('The file exists.');
    expect(screen.getByPlaceholderText('path/to/file.ts')).toHaveValue(' src/new file#1.ts ');
    expect(pending).toEqual([]);
  });

  it.each([
    ['a refusal with its reason', 404, { error: 'No such file.' }, 'No such file.'],
    ['a refusal without one', 500, {}, 'Delete failed'],
  ])('a delete answered with %s shows it under the tree', async (_, status, body, text) => {
    await shown('a.ts');
    fireEvent.contextMenu(screen.getByText('a.ts'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await request('DELETE', '/api/projects/p1/files/a.ts').answer(status, body);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
  });

  it('deletes every selected path in the order chosen, then refreshes once', async () => {
    await shown('a.ts', 'b.ts', 'c.ts');
    fireEvent.click(screen.getByText('c.ts'), { ctrlKey: true });
    fireEvent.click(screen.getByText('a.ts'), { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Delete 2 files' }));
    await request('DELETE', '/api/projects/p1/files/c.ts').answer(500, { error: 'busy' });
    await request('DELETE', '/api/projects/p1/files/a.ts').answer(200, { success: true });
    expect(pending.map((entry) => `${entry.method} ${entry.path}`)).toEqual(['GET /api/projects/p1/files?depth=3']);
    expect(screen.getByRole('alert')).toHaveTextContent('busy');
  });

  it('a rename to the same name sends nothing; a new name sends the new path', async () => {
    await shown('a.ts');
    fireEvent.doubleClick(screen.getByText('a.ts'));
    fireEvent.keyDown(screen.getByLabelText('New name'), { key: 'Enter' });
    expect(pending).toEqual([]);
    fireEvent.doubleClick(screen.getByText('a.ts'));
    fireEvent.change(screen.getByLabelText('New name'), { target: { value: ' b.ts ' } });
    fireEvent.keyDown(screen.getByLabelText('New name'), { key: 'Enter' });
    expect(request('PUT', '/api/projects/p1/files/a.ts')).toBeDefined();
    expect(vi.mocked(apiFetch).mock.lastCall?.[1]?.body).toBe(JSON.stringify({ rename: 'b.ts' }));
  });
});

describe('FileBrowser, Open from GitHub', () => {
  it.each<[string, (entry: Pending) => Promise<void>, 'dialog' | 'settings']>([
    ['a connected account', (entry) => entry.answer(200, { connected: true }), 'dialog'],
    ['no account', (entry) => entry.answer(200, { connected: false }), 'settings'],
    ['a refusal', (entry) => entry.answer(502, { connected: true }), 'settings'],
  ])('with %s leads to the %s', async (_, answer, place) => {
    const navigations: unknown[] = [];
    const onNavigate = (event: Event) => navigations.push((event as CustomEvent).detail);
    window.addEventListener(navigateEvent, onNavigate);
    render(browser(null));
    fireEvent.click(screen.getByRole('button', { name: 'Open from GitHub' }));
    await answer(request('GET', '/api/github/auth'));
    window.removeEventListener(navigateEvent, onNavigate);
    expect(screen.queryByRole('dialog', { name: 'GitHub Repositories' }) !== null).toBe(place === 'dialog');
    expect(navigations).toEqual(place === 'settings' ? ['settings'] : []);
    expect((window as unknown as Record<string, unknown>).__kestrune_settings_scroll_to).toBe(
      place === 'settings' ? 'github' : undefined,
    );
    delete (window as unknown as Record<string, unknown>).__kestrune_settings_scroll_to;
  });
});

describe('FileBrowser, Open folder', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[bridgeGlobal];
  });
  const withDialog = (answer: () => Promise<unknown>) => {
    (window as unknown as Record<string, unknown>)[bridgeGlobal] = { invoke: answer };
  };
  const openFolder = async () => {
    await act(async () => {
      fireEvent.click(screen.getByTestId('open-local-folder-btn'));
    });
  };

  it.each<[string, () => Promise<unknown>, boolean]>([
    ['a cancelled native dialog', async () => null, false],
    ['a shell without a native dialog', async () => Promise.reject('this window shell has no file dialogs'), true],
  ])('after %s the in-app picker shows: %s', async (_, answer, pickerShows) => {
    withDialog(answer);
    render(browser(null));
    await openFolder();
    expect(screen.queryByTestId('directory-picker-modal') !== null).toBe(pickerShows);
    expect(pending.filter((entry) => entry.method === 'POST')).toEqual([]);
  });

  it('opens the project the sidecar gives for the chosen folder, also one that already was a project', async () => {
    const added: unknown[] = [];
    const onAdded = (event: Event) => added.push((event as CustomEvent).detail);
    window.addEventListener(projectAddedEvent, onAdded);
    withDialog(async () => '/work/shop');
    render(browser(null));
    await openFolder();
    await request('POST', '/api/projects').answer(200, { id: 'p-known', name: 'shop', directory: '/work/shop' });
    window.removeEventListener(projectAddedEvent, onAdded);
    expect(added).toEqual([{ id: 'p-known' }]);
    expect(screen.queryByTestId('directory-picker-modal')).toBeNull();
  });
});
