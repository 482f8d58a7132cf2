import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import type { SandboxWorkspace } from '../../shell/records/serverRecords';
import { defaultSandboxSettings, resetServerStore, useServerStore } from '../../shell/serverStore';
import { renderInSettingsView } from '../testSettingsView';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { WorkspaceIsolationSection } from './WorkspaceIsolationSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;
const onWindows = () => vi.stubGlobal('navigator', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' });
const workspace = (id: string, change: Partial<SandboxWorkspace> = {}): SandboxWorkspace => ({
  id,
  label: `Workspace ${id}`,
  status: 'active',
  files_changed: 0,
  lines_added: 0,
  lines_removed: 0,
  created_at: '2025-03-01T00:00:00.000Z',
  ...change,
});
const patches = () => sidecar.requests.filter((request) => request.method === 'PATCH').map((request) => request.body);

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
  sidecar.answer('PATCH /api/config', { body: {} });
  vi.stubGlobal('navigator', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the sandbox engine', () => {
  it('shows the resource block for docker and saves typed values as they parse', async () => {
    renderInSettingsView(<WorkspaceIsolationSection />);
    expect(screen.queryByTestId('sandbox-resources')).toBeNull();
    expect(screen.queryByRole('option', { name: 'WSL' })).toBeNull();
    fireEvent.change(screen.getByTestId('workspace-isolation-engine'), { target: { value: 'docker' } });
    expect(screen.getByText('Docker not found')).toBeInTheDocument();
    expect(screen.queryByTestId('sandbox-docker-via-wsl')).toBeNull();

    fireEvent.change(screen.getByTestId('sandbox-sandboxMemoryMB'), { target: { value: '300' } });
    expect(screen.getByTestId('sandbox-sandboxMemoryMB')).toHaveValue(300);
    fireEvent.change(screen.getByTestId('sandbox-sandboxMemoryMB'), { target: { value: '' } });
    expect(screen.getByTestId('sandbox-sandboxMemoryMB')).toHaveValue(2048);
    fireEvent.change(screen.getByTestId('sandbox-sandboxCpus'), { target: { value: '0' } });
    expect(patches()).toEqual([
      { sandboxEngine: 'docker' },
      { sandboxMemoryMB: 300 },
      { sandboxMemoryMB: 2048 },
      { sandboxCpus: 2 },
    ]);
  });

  it('on Windows offers WSL with the distributions and Docker through WSL', async () => {
    onWindows();
    sidecar.answer('GET /api/wsl', { body: { available: true, distros: [{ name: 'Ubuntu', adapters: {} }] } });
    useServerStore.setState({ sandboxEngine: { ...defaultSandboxSettings, sandboxEngine: 'docker' } });
    renderInSettingsView(<WorkspaceIsolationSection />);
    expect(screen.queryByTestId('sandbox-wsl-distro')).toBeNull();
    fireEvent.click(screen.getByTestId('sandbox-docker-via-wsl'));
    await screen.findByRole('option', { name: 'Ubuntu' });
    fireEvent.change(screen.getByTestId('sandbox-wsl-distro'), { target: { value: 'Ubuntu' } });
    fireEvent.change(screen.getByTestId('workspace-isolation-engine'), { target: { value: 'wsl' } });
    // The distribution select of the WSL engine reads the list afresh and shows the same choice.
    await screen.findByRole('option', { name: 'Ubuntu' });
    expect(screen.getByTestId('sandbox-wsl-distro')).toHaveValue('Ubuntu');
    expect(screen.queryByTestId('sandbox-resources')).toBeNull();
    expect(patches()).toContainEqual({ sandboxDockerViaWsl: true });
    expect(patches()).toContainEqual({ sandboxWslDistro: 'Ubuntu' });
  });
});

describe('the active workspaces', () => {
  it('shows the change counts and moves a discarded workspace into the summary', async () => {
    sidecar.answer('POST /api/sandboxes/sb-1/discard', { body: { ok: true } });
    useServerStore.setState({
      sandboxes: [workspace('sb-1', { files_changed: 1, lines_removed: 4 }), workspace('sb-2', { status: 'applied' })],
    });
    renderInSettingsView(<WorkspaceIsolationSection />);
    expect(screen.getByTestId('sandbox-row-sb-1')).toHaveTextContent('1 file -4');
    expect(screen.getByTestId('sandbox-row-sb-1')).not.toHaveTextContent('+');
    expect(screen.getByText('0 discarded, 1 applied')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByTestId('sandbox-row-sb-1')).toBeNull());
    expect(screen.getByText('No active isolated workspaces. Enable workspace isolation when creating a goal.')).toBeInTheDocument();
    expect(screen.getByText('1 discarded, 1 applied')).toBeInTheDocument();
  });
});
