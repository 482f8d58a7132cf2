import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { resetServerStore, useServerStore } from '../shell/serverStore';
import { AgentConnectionsSection } from './AgentConnectionsSection';
import { renderInSettingsView } from './testSettingsView';
import { type TestSidecar, testSidecar } from './testSidecar';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const card = (id: string) => within(screen.getByTestId(`adapter-card-${id}`));

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
  vi.stubGlobal('navigator', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('AgentConnectionsSection', () => {
  it('shows every card checking, and no notice, cloud block or WSL panel, before the first answer', () => {
    renderInSettingsView(<AgentConnectionsSection />);
    for (const id of ['claude', 'gemini', 'codex']) expect(card(id).getByText('checking...')).toBeInTheDocument();
    expect(screen.queryByText('No agent CLIs found')).toBeNull();
    expect(screen.queryByTestId('cloud-models')).toBeNull();
    expect(screen.queryByTestId('wsl-panel')).toBeNull();
    expect(sidecar.sent()).toEqual([]);
  });

  it('shows what each adapter entry says', () => {
    useServerStore.setState({
      adapters: [
        { name: 'claude', available: true, version: '2.1.0', source: 'wsl:Ubuntu' },
        { name: 'gemini', available: false, error: 'gemini was not found on PATH' },
        { name: 'cloud:kimi-k2.5', available: true },
        { name: 'cloud:other-model', available: true },
        { name: 'cloud:qwen3-30b', available: false },
      ],
      paths: { claude: '/usr/local/bin/claude' },
    });
    renderInSettingsView(<AgentConnectionsSection />);

    expect(card('claude').getByText('connected')).toBeInTheDocument();
    expect(card('claude').getByText('2.1.0')).toBeInTheDocument();
    expect(card('claude').getByText('/usr/local/bin/claude')).toBeInTheDocument();
    expect(card('claude').getByText('WSL · Ubuntu')).toHaveAttribute('title', 'CLI lives in the Ubuntu WSL distro');
    expect(card('claude').queryByText(/Install from/)).toBeNull();

    expect(card('gemini').getByText('not found')).toBeInTheDocument();
    expect(card('gemini').getByText('Not found')).toBeInTheDocument();
    expect(card('gemini').getByText('gemini was not found on PATH')).toBeInTheDocument();
    expect(card('gemini').getByText(/Install from Google:/)).toBeInTheDocument();
    // No entry at all: no install link either.
    expect(card('codex').queryByText(/Install from/)).toBeNull();

    const cloud = within(screen.getByTestId('cloud-models'));
    expect(cloud.getByText('2/9 available')).toBeInTheDocument();
    expect(cloud.getByText('Kimi K2.5').nextSibling).toHaveTextContent('connected');
    expect(cloud.getByText('Qwen 3').nextSibling).toHaveTextContent('offline');
    expect(cloud.getByText('Gemma 4').nextSibling).toHaveTextContent('checking...');
  });

  it('saves a typed path, removes it once emptied, re-reads the paths after each, and sends nothing for an untouched field', async () => {
    useServerStore.setState({ adapters: [{ name: 'codex', available: false }] });
    sidecar.answer('PUT /api/adapters/codex/path', { body: { ok: true } });
    sidecar.answer('DELETE /api/adapters/codex/path', { body: { ok: true } });
    sidecar.answer('GET /api/adapters/paths', { body: { paths: { codex: '/opt/codex/bin/codex' } } });
    renderInSettingsView(<AgentConnectionsSection />);
    const field = screen.getByTestId('adapter-path-codex');

    fireEvent.blur(field);
    fireEvent.blur(screen.getByTestId('adapter-path-claude'));
    expect(sidecar.sent()).toEqual([]);

    fireEvent.change(field, { target: { value: '  /opt/codex/bin/codex ' } });
    fireEvent.blur(field);
    await card('codex').findByText('/opt/codex/bin/codex');
    expect(sidecar.requests[0]).toMatchObject({ method: 'PUT', path: '/api/adapters/codex/path', body: { path: '/opt/codex/bin/codex' } });

    sidecar.answer('GET /api/adapters/paths', { body: { paths: {} } });
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    await waitFor(() => expect(sidecar.sent()).toHaveLength(4));
    expect(sidecar.sent()).toEqual([
      'PUT /api/adapters/codex/path',
      'GET /api/adapters/paths',
      'DELETE /api/adapters/codex/path',
      'GET /api/adapters/paths',
    ]);
    // A re-read without paths empties the store; the field itself never shows a stored path.
    await waitFor(() => expect(useServerStore.getState().paths).toEqual({}));
    expect(field).toHaveValue('');
  });

  it('marks only the tested card, and lets Test All wait for any test', async () => {
    useServerStore.setState({ adapters: [{ name: 'claude', available: false }] });
    let answer: (response: Response) => void = () => {};
    vi.mocked(apiFetch).mockImplementation(() => new Promise<Response>((resolve) => (answer = resolve)));
    renderInSettingsView(<AgentConnectionsSection />);

    fireEvent.click(card('claude').getByRole('button', { name: 'Test Connection' }));
    expect(card('claude').getByRole('button', { name: 'Testing...' })).toBeDisabled();
    expect(card('gemini').getByRole('button', { name: 'Test Connection' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Test All' })).toBeDisabled();

    await act(async () => answer(new Response(JSON.stringify({ name: 'claude', available: true }))));
    await card('claude').findByText('connected');
    expect(screen.getByRole('button', { name: 'Test All' })).toBeEnabled();
  });
});
