import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { DirectoryPicker } from './DirectoryPicker';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

type Answer = { status: number; text: string } | Error;
let pending: Array<{ path: string; answer: (answer: Answer) => Promise<void> }>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  pending = [];
  vi.mocked(apiFetch).mockImplementation(
    (path: string) =>
      new Promise<Response>((resolve, reject) => {
        pending.push({
          path,
          answer: async (answer) => {
            await act(async () =>
              answer instanceof Error ? reject(answer) : resolve(new Response(answer.text, { status: answer.status })),
            );
          },
        });
      }),
  );
});

const json = (body: unknown, status = 200) => ({ status, text: JSON.stringify(body) });
function take(path: string) {
  const index = pending.findIndex((entry) => entry.path === path);
  const [found] = pending.splice(index, 1);
  if (!found) throw new Error(`no request for ${path}`);
  return found;
}
const listing = (path: string) => `/api/files/open?path=${encodeURIComponent(path)}`;

function picker(onSelect = vi.fn()) {
  render(<DirectoryPicker open onSelect={onSelect} onClose={() => undefined} />);
  return onSelect;
}

describe('DirectoryPicker', () => {
  it('lists the home folder, sorted, without hidden folders until asked', async () => {
    picker();
    await take('/api/config').answer(json({ homePath: '/home/me' }));
    const entries = [
      { name: 'zeta', type: 'directory' },
      { name: '.cache', type: 'directory' },
      { name: 'alpha', type: 'directory' },
      { name: 'notes.txt', type: 'file' },
    ];
    await take(listing('/home/me')).answer(json({ type: 'directory', entries }));
    const rows = () => screen.getAllByTestId(/^dir-entry-/).map((row) => row.textContent);
    expect(rows()).toEqual(['📁alpha', '📁zeta']);
    fireEvent.click(screen.getByLabelText('Show hidden'));
    expect(rows()).toEqual(['📁.cache', '📁alpha', '📁zeta']);
  });

  it('keeps a path typed before the home answer came', async () => {
    picker();
    const home = take('/api/config');
    fireEvent.change(screen.getByTestId('dir-picker-path'), { target: { value: '/srv' } });
    await home.answer(json({ homePath: '/home/me' }));
    expect(screen.getByTestId('dir-picker-path')).toHaveValue('/srv');
  });

  it.each([
    ['a listing that fails outright', new Error('offline'), 'Network error reading directory.'],
    ['a refusal of the sidecar', json({ code: 'ACCESS_DENIED', error: 'outside' }, 403), 'Selected path is not a directory'],
    ['a file', json({ type: 'file', content: 'x' }), 'Selected path is not a directory'],
  ])('%s shows its error and disables the selection', async (_, answer, text) => {
    picker();
    await take('/api/config').answer(json({}));
    await take(listing('/')).answer(answer);
    expect(screen.getByTestId('dir-picker-error')).toHaveTextContent(text);
    expect(screen.getByTestId('dir-picker-select')).toBeDisabled();
  });

  it('enters a row once on a double-click and selects the path as the field holds it', async () => {
    const onSelect = picker();
    await take('/api/config').answer(json({ homePath: '/' }));
    await take(listing('/')).answer(json({ type: 'directory', entries: [{ name: 'src', type: 'directory' }] }));
    expect(screen.getByTestId('dir-picker-up')).toBeDisabled();
    fireEvent.click(screen.getByTestId('dir-entry-src'));
    fireEvent.click(screen.getByTestId('dir-entry-src'));
    expect(screen.getByTestId('dir-picker-path')).toHaveValue('/src');
    fireEvent.click(screen.getByTestId('dir-picker-select'));
    expect(onSelect).toHaveBeenCalledWith('/src');
  });
});
