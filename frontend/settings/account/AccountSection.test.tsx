import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import { reloadPage } from '../../shell/pageReload';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { AccountSection } from './AccountSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));
vi.mock('../../shell/pageReload', () => ({ reloadPage: vi.fn() }));

let sidecar: TestSidecar;

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  sidecar.answer('GET /api/pro/status', { body: { authenticated: true, email: 'ada@example.com', orgs: [] } });
  sidecar.answer('GET /api/pro/byok-keys', { body: { providers: [] } });
});

afterEach(() => vi.clearAllMocks());

async function signedIn() {
  render(<AccountSection />);
  await screen.findByText('ada@example.com');
}

describe('signing out', () => {
  it.each<[string, Parameters<TestSidecar['answer']>[1], string]>([
    ['an error status shows its error', { status: 500, body: { error: 'The store is locked.' } }, 'The store is locked.'],
    ['an error without a text', { status: 502, raw: 'Bad gateway' }, 'Sign-out failed.'],
    ['no answer at all', new Error('offline'), 'Sign-out failed.'],
  ])('%s and keeps the page', async (_name, reply, shown) => {
    sidecar.answer('POST /api/pro/sign-out', reply);
    await signedIn();
    await act(async () => fireEvent.click(screen.getByTestId('account-sign-out')));
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
    expect(reloadPage).not.toHaveBeenCalled();
    expect(screen.getByText('ada@example.com')).toBeInTheDocument();
  });

  it('reloads the page once the sidecar forgot the tokens', async () => {
    sidecar.answer('POST /api/pro/sign-out', { body: { ok: true } });
    await signedIn();
    await act(async () => fireEvent.click(screen.getByTestId('account-sign-out')));
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
  });
});

describe('the add-key form', () => {
  it('keeps the typed key on a refusal, clears it on Cancel and keeps the provider', async () => {
    sidecar.answer('POST /api/pro/byok-keys', { status: 400, body: { error: 'apiKey must not contain control characters.' } });
    await signedIn();
    expect(screen.getByText('No API keys configured. Click Add Key to get started.')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('byok-add-key-btn'));
    fireEvent.change(screen.getByTestId('byok-provider-select'), { target: { value: 'groq' } });
    const field = screen.getByTestId('byok-key-input');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('autocomplete', 'off');
    fireEvent.change(field, { target: { value: 'gsk_1234' } });
    await act(async () => fireEvent.click(screen.getByTestId('byok-save-btn')));
    expect(await screen.findByText('apiKey must not contain control characters.')).toBeInTheDocument();
    expect(screen.getByTestId('byok-key-input')).toHaveValue('gsk_1234');

    fireEvent.click(screen.getByTestId('byok-cancel-btn'));
    fireEvent.click(screen.getByTestId('byok-add-key-btn'));
    expect(screen.getByTestId('byok-key-input')).toHaveValue('');
    expect(screen.getByTestId('byok-provider-select')).toHaveValue('groq');
    expect(screen.queryByText('apiKey must not contain control characters.')).toBeNull();
  });
});
