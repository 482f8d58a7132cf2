import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import ReflectModal from './ReflectModal';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

function report(id: string, dreamNumber: number, categories: unknown) {
  return { id, dreamNumber, createdAt: new Date().toISOString(), trigger: 'manual', durationMs: 12, report: { projectName: 'shop', learningsCount: 1, categories } };
}

afterEach(() => vi.mocked(apiFetch).mockReset());

describe('ReflectModal', () => {
  it('opens one report at a time', async () => {
    vi.mocked(apiFetch).mockResolvedValue(json({ data: [report('a', 2, {}), report('b', 1, { implement: [{ summary: 'Fixed it', confidence: 0.5, detail: 'Seen in 1 run' }] })] }));
    render(<ReflectModal open onClose={() => undefined} />);
    const second = await screen.findByTestId('reflect-report-b');
    fireEvent.click(screen.getAllByTestId('reflect-report-header')[0]!);
    expect(screen.getByTestId('reflect-report-a')).toHaveTextContent('0 categories');
    expect(screen.getByTestId('reflect-report-a')).toHaveTextContent('No learnings captured in this consolidation.');
    fireEvent.click(screen.getAllByTestId('reflect-report-header')[1]!);
    expect(screen.getAllByTestId('reflect-report-body')).toHaveLength(1);
    expect(second).toHaveTextContent('trigger: manualduration: 12ms1 category');
    expect(second).toHaveTextContent('Fixed it50%Seen in 1 run');
    fireEvent.click(screen.getAllByTestId('reflect-report-header')[1]!);
    expect(screen.queryByTestId('reflect-report-body')).toBeNull();
  });

  it('reloads after a refused consolidation and shows its error above the list', async () => {
    let release: (response: Response) => void = () => undefined;
    vi.mocked(apiFetch).mockImplementation(async (_path, options) => {
      if (options?.method === 'POST') return new Promise<Response>((resolve) => (release = resolve));
      return json({ data: [] });
    });
    render(<ReflectModal open onClose={() => undefined} />);
    expect(screen.getByTestId('reflect-loading')).toBeInTheDocument();
    await screen.findByTestId('reflect-empty');
    fireEvent.click(screen.getByTestId('reflect-now-btn'));
    expect(screen.getByTestId('reflect-now-btn')).toBeDisabled();
    expect(screen.getByTestId('reflect-now-btn')).toHaveTextContent('Consolidating...');
    expect(screen.getByTestId('reflect-running')).toBeInTheDocument();
    await act(async () => release(json({ error: 'The store is busy.' }, 503)));
    await waitFor(() => expect(screen.queryByTestId('reflect-running')).toBeNull());
    expect(screen.getByTestId('reflect-error')).toHaveTextContent('The store is busy.');
    expect(vi.mocked(apiFetch).mock.calls.filter(([path]) => path === '/api/reflect/reports')).toHaveLength(2);
  });

  it('takes Escape before any other handler and closes on the backdrop only', async () => {
    vi.mocked(apiFetch).mockResolvedValue(json({ data: [report('a', 1, {})] }));
    const onClose = vi.fn();
    const other = vi.fn();
    window.addEventListener('keydown', other);
    render(<ReflectModal open onClose={onClose} />);
    fireEvent.click(await screen.findByTestId('reflect-report-a'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('reflect-modal'));
    expect(onClose).toHaveBeenCalledTimes(2);
    window.removeEventListener('keydown', other);
  });
});
