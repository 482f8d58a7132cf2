import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import type { CustomAgent } from '../../shell/records/serverRecords';
import { resetServerStore, useServerStore } from '../../shell/serverStore';
import { renderInSettingsView } from '../testSettingsView';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { CustomAgentsSection } from './CustomAgentsSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const agent = (id: string, changes: Partial<CustomAgent> = {}): CustomAgent => ({
  id,
  displayName: `Agent ${id}`,
  command: `/usr/bin/${id}`,
  argsTemplate: ['--message', '{{prompt}}'],
  outputFormat: 'text',
  contextFile: null,
  healthCheckArgs: null,
  capabilities: { streaming: false, resume: false, fileEditing: false, webSearch: false },
  enabled: true,
  ...changes,
});

const field = (testId: string) => screen.getByTestId(testId);
const type = (testId: string, value: string) => fireEvent.change(field(testId), { target: { value } });
const onWindows = () => vi.stubGlobal('navigator', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' });

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
  vi.stubGlobal('navigator', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('adding and editing a custom agent', () => {
  it('keeps Add disabled for blanks, then saves the form and shows the re-read list', async () => {
    const saved = agent('agent-7', { displayName: 'Aider', command: 'aider', argsTemplate: ['--a', '--b'] });
    sidecar.answer('POST /api/agents/custom', { status: 201, body: saved });
    sidecar.answer('GET /api/agents/custom', { body: { data: [saved] } });
    renderInSettingsView(<CustomAgentsSection />);

    fireEvent.click(screen.getByTestId('settings-add-agent-btn'));
    expect(screen.getByRole('heading', { name: 'Add Agent' })).toBeInTheDocument();
    type('add-agent-name-input', '   ');
    type('add-agent-command-input', 'aider');
    expect(field('add-agent-save-btn')).toBeDisabled();
    expect(screen.queryByTestId('add-agent-test-btn')).toBeNull();
    expect(screen.queryByTestId('add-agent-wsl-toggle')).toBeNull();

    type('add-agent-name-input', ' Aider ');
    type('add-agent-args-input', '--a, ,  --b');
    type('add-agent-healthcheck-input', ' , ');
    fireEvent.change(field('add-agent-output-format'), { target: { value: 'json' } });
    fireEvent.click(field('add-agent-cap-webSearch'));
    fireEvent.click(field('add-agent-save-btn'));

    await waitFor(() => expect(screen.queryByTestId('add-agent-modal')).toBeNull());
    expect(sidecar.requests[0]).toMatchObject({
      method: 'POST',
      path: '/api/agents/custom',
      body: {
        displayName: 'Aider',
        command: 'aider',
        argsTemplate: ['--a', '--b'],
        outputFormat: 'json',
        contextFile: null,
        healthCheckArgs: [],
        capabilities: { streaming: false, resume: false, fileEditing: false, webSearch: true },
      },
    });
    expect(sidecar.sent()).toEqual(['POST /api/agents/custom', 'GET /api/agents/custom']);
    expect(within(screen.getByTestId('custom-agent-agent-7')).getByText('aider --a --b')).toBeInTheDocument();
  });

  it('stays open with the values when the save is refused', async () => {
    useServerStore.setState({ customAgents: [agent('agent-1')] });
    sidecar.answer('PUT /api/agents/custom/agent-1', { status: 400, body: { error: 'argsTemplate holds the unknown marker {{x}}' } });
    renderInSettingsView(<CustomAgentsSection />);

    fireEvent.click(within(screen.getByTestId('custom-agent-agent-1')).getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('heading', { name: 'Edit Agent' })).toBeInTheDocument();
    expect(field('add-agent-args-input')).toHaveValue('--message, {{prompt}}');
    type('add-agent-args-input', '{{x}}');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(field('add-agent-save-btn')).toHaveTextContent('Save'));
    expect(sidecar.sent()).toEqual(['PUT /api/agents/custom/agent-1']);
    expect(field('add-agent-args-input')).toHaveValue('{{x}}');

    fireEvent.click(field('add-agent-modal-overlay'));
    expect(screen.queryByTestId('add-agent-modal')).toBeNull();
  });

  it('on Windows follows the WSL form of the command, loading the distributions once', async () => {
    onWindows();
    useServerStore.setState({ customAgents: [agent('agent-1', { command: 'wsl:Ubuntu:/usr/bin/tool' }), agent('agent-2', { command: 'wsl:Debian:tool' })] });
    sidecar.answer('GET /api/wsl', { body: { available: true, distros: [{ name: 'Debian' }, { name: 'Ubuntu' }], suggestedInstall: {} } });
    renderInSettingsView(<CustomAgentsSection />);
    const edit = (id: string) => fireEvent.click(within(screen.getByTestId(`custom-agent-${id}`)).getByRole('button', { name: 'Edit' }));

    edit('agent-1');
    expect(field('add-agent-wsl-toggle')).toBeChecked();
    await waitFor(() => expect(field('add-agent-wsl-distro')).toHaveValue('Ubuntu'));
    expect(field('add-agent-wsl-path')).toHaveValue('/usr/bin/tool');

    fireEvent.change(field('add-agent-wsl-distro'), { target: { value: 'Debian' } });
    expect(field('add-agent-command-input')).toHaveValue('wsl:Debian:/usr/bin/tool');
    type('add-agent-wsl-path', '/opt/tool');
    expect(field('add-agent-command-input')).toHaveValue('wsl:Debian:/opt/tool');
    fireEvent.click(field('add-agent-wsl-toggle'));
    expect(field('add-agent-command-input')).toHaveValue('/opt/tool');
    expect(screen.queryByTestId('add-agent-wsl-distro')).toBeNull();

    type('add-agent-command-input', 'wsl:Ubuntu:/bin/x');
    expect(field('add-agent-wsl-toggle')).toBeChecked();
    fireEvent.click(screen.getByTestId('add-agent-cancel-btn'));

    // A path without "/" is no WSL form.
    edit('agent-2');
    expect(field('add-agent-wsl-toggle')).not.toBeChecked();
    fireEvent.click(field('add-agent-wsl-toggle'));
    expect(field('add-agent-wsl-distro')).toBeInTheDocument();
    expect(sidecar.sent().filter((request) => request === 'GET /api/wsl')).toHaveLength(1);
  });
});

describe('the list', () => {
  it('switches and removes at once, and reads the list again when the sidecar refuses', async () => {
    const stored = [agent('agent-1'), agent('agent-2')];
    useServerStore.setState({ customAgents: stored });
    sidecar.answer('PUT /api/agents/custom/agent-1', { status: 500, body: { error: 'disk full' } });
    sidecar.answer('DELETE /api/agents/custom/agent-2', { body: { ok: true } });
    sidecar.answer('GET /api/agents/custom', { body: { data: stored } });
    renderInSettingsView(<CustomAgentsSection />);

    const toggle = screen.getByTestId('custom-agent-agent-1-switch');
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(sidecar.requests[0]).toMatchObject({ method: 'PUT', body: { enabled: false } });
    await waitFor(() => expect(screen.getByTestId('custom-agent-agent-1-switch')).toHaveAttribute('aria-checked', 'true'));
    expect(sidecar.sent()).toEqual(['PUT /api/agents/custom/agent-1', 'GET /api/agents/custom']);

    fireEvent.click(within(screen.getByTestId('custom-agent-agent-2')).getByRole('button', { name: 'Remove' }));
    expect(screen.queryByTestId('custom-agent-agent-2')).toBeNull();
    await waitFor(() => expect(sidecar.sent()).toContain('DELETE /api/agents/custom/agent-2'));
    expect(sidecar.sent().filter((request) => request === 'GET /api/agents/custom')).toHaveLength(1);
  });

  it.each([
    { name: 'shows what the test answered', reply: { body: { ok: true, message: 'tool 1.0' } }, message: 'tool 1.0' },
    { name: 'shows a failed test', reply: { body: { ok: false, message: 'Exited with status 3.' } }, message: 'Exited with status 3.' },
    { name: 'says "Network error" when the request fails', reply: new Error('offline'), message: 'Network error' },
    { name: 'says "Network error" for a body that is no JSON', reply: { status: 502, raw: '<html>' }, message: 'Network error' },
  ])('Test $name', async ({ reply, message }) => {
    useServerStore.setState({ customAgents: [agent('agent-1')] });
    sidecar.answer('POST /api/agents/custom/agent-1/test', reply);
    renderInSettingsView(<CustomAgentsSection />);
    fireEvent.click(within(screen.getByTestId('custom-agent-agent-1')).getByRole('button', { name: 'Test' }));
    expect(await screen.findByTestId('agent-test-result')).toHaveTextContent(message);
  });
});
