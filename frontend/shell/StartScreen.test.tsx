import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useHealthStore } from './healthStore';
import { StartScreen } from './StartScreen';

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

describe('StartScreen', () => {
  beforeEach(() => {
    useHealthStore.setState({ state: { phase: 'loading' } });
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('shows the product name and the status and version from /api/health', async () => {
    const fetchMock = vi.fn(async () =>
      jsonResponse({ status: 'ok', version: '0.1.5', mode: 'local', agentsRunning: 0 }),
    );
    vi.stubGlobal('fetch', fetchMock);

    render(<StartScreen />);

    expect(screen.getByTestId('app-title')).toHaveTextContent('Kestrune');
    expect(await screen.findByTestId('server-status-value')).toHaveTextContent('ok');
    expect(screen.getByTestId('server-version')).toHaveTextContent('0.1.5');
    expect(screen.getByTestId('server-status')).toHaveAttribute('data-state', 'ready');
    expect(fetchMock).toHaveBeenCalledWith('/api/health', expect.anything());
  });

  it.each([
    {
      name: 'the request fails',
      fetch: async () => Promise.reject(new TypeError('Failed to fetch')),
      message: 'The Kestrune server is not answering.',
    },
    {
      name: 'the server refuses the request',
      fetch: async () => jsonResponse({ error: 'unauthorized' }, 401),
      message: 'The Kestrune server answered HTTP 401.',
    },
    {
      name: 'the answer is not JSON',
      fetch: async () => new Response('<html>proxy error</html>', { status: 200 }),
      message: 'The Kestrune server sent an answer this page cannot read.',
    },
    {
      name: 'the answer lacks the version',
      fetch: async () => jsonResponse({ status: 'ok' }),
      message: 'The Kestrune server sent an answer this page cannot read.',
    },
  ])('shows a clear message when $name', async ({ fetch, message }) => {
    vi.stubGlobal('fetch', vi.fn(fetch));

    render(<StartScreen />);

    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.getByTestId('server-status')).toHaveAttribute('data-state', 'unreachable');
    expect(screen.queryByTestId('server-version')).not.toBeInTheDocument();
  });
});
