import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ErrorBoundary, importRetryKey } from './ErrorBoundary';
import { reloadPage } from './pageReload';

vi.mock('./pageReload', () => ({ reloadPage: vi.fn() }));

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  sessionStorage.clear();
  fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.mocked(reloadPage).mockClear();
});

function renderThrowing(value: unknown) {
  return render(
    <ErrorBoundary>
      <Thrower value={value} />
    </ErrorBoundary>,
  );
}

function reportBody(): Record<string, string> {
  const call = fetchMock.mock.calls.find(([path]) => path === '/api/log-debug');
  if (!call) throw new Error('no /api/log-debug request');
  const init = call[1] as RequestInit;
  expect(init.method).toBe('POST');
  expect(new Headers(init.headers).get('content-type')).toBe('application/json');
  return JSON.parse(init.body as string) as Record<string, string>;
}

describe('ErrorBoundary', () => {
  it('renders its children while nothing throws', () => {
    render(
      <ErrorBoundary>
        <p>all well</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('all well')).toBeInTheDocument();
  });

  it('replaces a failed subtree with the panel, logs and reports the failure', () => {
    const error = new Error('view exploded');
    error.stack = `Error: view exploded\n${'    at somewhere\n'.repeat(60)}`;
    renderThrowing(error);

    expect(screen.getByRole('alert')).toHaveTextContent('Something went wrong');
    expect(screen.getByText('Kestrune encountered an unexpected error. This usually resolves with a reload.')).toBeInTheDocument();
    expect(screen.getByTestId('error-boundary-detail')).toHaveTextContent('view exploded');
    expect(console.error).toHaveBeenCalledWith(
      '[ErrorBoundary] Caught:',
      'view exploded',
      'Stack:',
      error.stack,
      'Component:',
      expect.stringContaining('Thrower'),
    );
    const body = reportBody();
    expect(body.error).toBe('view exploded');
    expect(body.stack).toBe(error.stack.slice(0, 500));
    expect(body.component).toContain('Thrower');
    expect(body.component?.length).toBeLessThanOrEqual(300);
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it('shows an empty detail for a thrown value without a message and does not reload', () => {
    renderThrowing('Failed to fetch');
    expect(screen.getByTestId('error-boundary-detail')).toBeEmptyDOMElement();
    expect(reportBody()).toEqual({ error: '', component: expect.any(String) });
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it.each([
    'Failed to fetch dynamically imported module: http://127.0.0.1/assets/Floor-1.js',
    'Importing a module script failed.',
    'error loading dynamically imported module script',
  ])('reloads after the failed module load %j, counting the reloads of the session', (message) => {
    renderThrowing(new TypeError(message));
    expect(reloadPage).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(importRetryKey)).toBe('1');
  });

  it('stops reloading after three automatic reloads until the button clears the count', () => {
    sessionStorage.setItem(importRetryKey, '3');
    renderThrowing(new TypeError('Failed to fetch dynamically imported module'));
    expect(reloadPage).not.toHaveBeenCalled();
    expect(sessionStorage.getItem(importRetryKey)).toBe('3');

    fireEvent.click(screen.getByRole('button', { name: 'Reload Kestrune' }));
    expect(reloadPage).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(importRetryKey)).toBeNull();
  });

  it('reports a failure even when the sidecar cannot be reached', async () => {
    fetchMock.mockRejectedValue(new TypeError('network down'));
    renderThrowing(new Error('view exploded'));
    await Promise.resolve();
    expect(screen.getByRole('alert')).toBeInTheDocument();
  });
});
