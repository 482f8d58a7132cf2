import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { openGitHubReposEvent } from '../../shell/pageEvents';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { GitHubSection } from './GitHubSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const connected = { connected: true, login: 'ada', name: 'Ada Lovelace' };

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
});

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('disconnecting', () => {
  it.each<[string, Parameters<TestSidecar['answer']>[1], string]>([
    ['an error status keeps the connection and shows its error', { status: 500, body: { error: 'The store is locked.' } }, 'The store is locked.'],
    ['no answer keeps the connection', new Error('offline'), 'Disconnect failed.'],
  ])('%s', async (_name, reply, shown) => {
    sidecar.answer('GET /api/github/auth', { body: connected });
    sidecar.answer('POST /api/github/auth/disconnect', reply);
    render(<GitHubSection />);
    await screen.findByText('ada');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Disconnect' })));
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
    expect(screen.getByTestId('github-connected')).toBeInTheDocument();
  });

  it('shows the account as not connected once the sidecar forgot it', async () => {
    sidecar.answer('GET /api/github/auth', { body: connected });
    sidecar.answer('POST /api/github/auth/disconnect', { body: { ok: true } });
    render(<GitHubSection />);
    await screen.findByText('ada');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Disconnect' })));
    expect(await screen.findByTestId('github-not-connected')).toBeInTheDocument();
  });
});

describe('the device flow', () => {
  it('polls until complete, and a failed status read then reads "Connected"', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    sidecar.answer('GET /api/github/auth', { body: { connected: false } });
    sidecar.answer('POST /api/github/auth/device', {
      body: { device_code: 'dev-1', user_code: 'WDJB-MJHT', verification_uri: 'https://github.example/login/device', interval: 8 },
    });
    let polls = 0;
    sidecar.answer('POST /api/github/auth/poll', () => ({ body: { status: ++polls < 2 ? 'pending' : 'complete' } }));
    render(<GitHubSection />);
    await screen.findByTestId('github-not-connected');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Connect GitHub for Repo Access/ })));
    expect(screen.getByTestId('github-user-code')).toHaveTextContent('WDJB-MJHT');

    await act(async () => vi.advanceTimersByTime(7900));
    expect(polls).toBe(0);
    await act(async () => vi.advanceTimersByTime(200));
    expect(polls).toBe(1);
    expect(screen.getByText('Waiting for authorization...')).toBeInTheDocument();

    sidecar.answer('GET /api/github/auth', new Error('offline'));
    await act(async () => vi.advanceTimersByTime(8000));
    expect(polls).toBe(2);
    expect(screen.queryByTestId('github-device-dialog')).toBeNull();
    expect(screen.getByTestId('github-login')).toHaveTextContent('Connected');
  });

  it('stops polling on Cancel and shows an expiry under the button', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    sidecar.answer('GET /api/github/auth', { body: { connected: false } });
    sidecar.answer('POST /api/github/auth/device', { body: { device_code: 'dev-1', user_code: 'AAAA', verification_uri: 'https://x/y', interval: 2 } });
    sidecar.answer('POST /api/github/auth/poll', { body: { status: 'expired' } });
    render(<GitHubSection />);
    await screen.findByTestId('github-not-connected');
    const connect = screen.getByRole('button', { name: /Connect GitHub for Repo Access/ });
    await act(async () => fireEvent.click(connect));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => vi.advanceTimersByTime(20000));
    expect(sidecar.sent().filter((sent) => sent === 'POST /api/github/auth/poll')).toEqual([]);

    await act(async () => fireEvent.click(connect));
    await act(async () => vi.advanceTimersByTime(5000));
    expect(screen.getByRole('alert')).toHaveTextContent('Authorization expired. Please try again.');
    expect(screen.queryByTestId('github-device-dialog')).toBeNull();
  });

  it('opens no repository browser for the page event while not connected', async () => {
    sidecar.answer('GET /api/github/auth', { body: { connected: false } });
    render(<GitHubSection />);
    await screen.findByTestId('github-not-connected');
    act(() => void window.dispatchEvent(new Event(openGitHubReposEvent)));
    expect(screen.queryByText('GitHub Repositories')).toBeNull();
    expect(sidecar.sent()).not.toContain('GET /api/github/repos');
  });
});
