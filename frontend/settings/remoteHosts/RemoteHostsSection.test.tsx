import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../../shell/apiFetch';
import type { RemoteHost } from '../../shell/records/serverRecords';
import { resetServerStore, useServerStore } from '../../shell/serverStore';
import { renderInSettingsView } from '../testSettingsView';
import { type TestSidecar, testSidecar } from '../testSidecar';
import { RemoteHostsSection } from './RemoteHostsSection';

vi.mock('../../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

const host = (id: string, change: Partial<RemoteHost> = {}): RemoteHost => ({
  id,
  label: `Box ${id}`,
  host: 'box.lan',
  port: 22,
  user: 'ci',
  identity_file: null,
  status: 'offline',
  host_key_verified: true,
  os_info: null,
  last_probed_at: null,
  available_adapters_json: null,
  last_error: null,
  ...change,
});

const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const buttonsOf = (id: string) =>
  within(screen.getByTestId(`remote-host-${id}`))
    .getAllByRole('button')
    .map((button) => button.textContent);

beforeEach(() => {
  resetServerStore();
  sidecar = testSidecar(apiFetch);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('adding a host', () => {
  it('asks for label, host and user, then sends the form and holds the key until Cancel removes the host', async () => {
    sidecar.answer('POST /api/remote-hosts', {
      status: 201,
      body: { id: 'host-new', fingerprint: 'SHA256:abc', fingerprintType: 'ssh-ed25519' },
    });
    sidecar.answer('GET /api/remote-hosts', { body: { data: [host('host-new', { host_key_verified: false })] } });
    sidecar.answer('DELETE /api/remote-hosts/host-new', { body: { ok: true } });
    renderInSettingsView(<RemoteHostsSection />);

    fireEvent.click(screen.getByTestId('add-host-button'));
    type('host-label-input', 'Box');
    fireEvent.click(screen.getByTestId('host-submit-button'));
    expect(screen.getByText('Label, host, and user are required.')).toBeInTheDocument();
    expect(sidecar.sent()).toEqual([]);

    type('host-address-input', ' box.lan ');
    type('host-user-input', 'ci');
    type('host-port-input', '0');
    fireEvent.click(screen.getByTestId('host-submit-button'));
    expect(await screen.findByText('Confirm Host Key Fingerprint')).toBeInTheDocument();
    expect(sidecar.requests[0]!.body).toEqual({ label: 'Box', host: 'box.lan', port: 22, user: 'ci' });
    expect(screen.getByTestId('host-key-fingerprint')).toHaveTextContent('SHA256:abc');
    expect(screen.queryByTestId('add-host-modal')).toBeNull();
    expect(await screen.findByTestId('remote-host-host-new')).toHaveTextContent('UNVERIFIED');
    expect(buttonsOf('host-new')).toEqual(['Delete']);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Confirm Host Key Fingerprint')).toBeNull();
    expect(screen.queryByTestId('remote-host-host-new')).toBeNull();
    expect(sidecar.sent()).toContain('DELETE /api/remote-hosts/host-new');
  });

  it('shows the answer of a refused add in the dialog and keeps the typed values', async () => {
    sidecar.answer('POST /api/remote-hosts', { status: 400, body: { error: 'host must be a host name' } });
    renderInSettingsView(<RemoteHostsSection />);
    fireEvent.click(screen.getByTestId('add-host-button'));
    type('host-label-input', 'Box');
    type('host-address-input', '-oProxyCommand=x');
    type('host-user-input', 'ci');
    fireEvent.click(screen.getByTestId('host-submit-button'));
    expect(await screen.findByText('host must be a host name')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByTestId('add-host-modal'), { key: 'Escape' });
    fireEvent.click(screen.getByTestId('add-host-button'));
    expect(screen.getByTestId('host-address-input')).toHaveValue('-oProxyCommand=x');
    expect(screen.queryByText('host must be a host name')).toBeNull();
  });

  it('fills the form from a chosen SSH configuration entry without adding anything', async () => {
    sidecar.answer('POST /api/remote-hosts/import-ssh-config', {
      body: { hosts: [{ alias: 'gpu', hostName: 'gpu.lan', port: 2200, identityFile: '/k/gpu' }] },
    });
    renderInSettingsView(<RemoteHostsSection />);
    fireEvent.click(screen.getByTestId('import-ssh-config-button'));
    fireEvent.click(await screen.findByText('gpu.lan:2200'));
    expect(screen.getByTestId('host-label-input')).toHaveValue('gpu');
    expect(screen.getByTestId('host-port-input')).toHaveValue(2200);
    expect(screen.getByTestId('host-user-input')).toHaveValue('');
    expect(screen.getByTestId('host-identity-input')).toHaveValue('/k/gpu');
    expect(sidecar.sent()).toEqual(['POST /api/remote-hosts/import-ssh-config']);
  });
});

describe('a host row', () => {
  it('offers the actions its key and status allow, and shows the error only in status error', () => {
    useServerStore.setState({
      remoteHosts: [
        host('on', { status: 'online' }),
        host('off', { last_error: 'kept quiet' }),
        host('bad', { status: 'error', last_error: 'Host key verification failed.' }),
      ],
    });
    renderInSettingsView(<RemoteHostsSection />);
    expect(buttonsOf('on')).toEqual(['Probe', 'Browse Projects', 'Disconnect', 'Delete']);
    expect(buttonsOf('off')).toEqual(['Probe', 'Connect', 'Delete']);
    expect(screen.getByText('Host key verification failed.')).toBeInTheDocument();
    expect(screen.queryByText('kept quiet')).toBeNull();
  });

  it('sends nothing when the delete confirmation is dismissed', () => {
    useServerStore.setState({ remoteHosts: [host('one')] });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    renderInSettingsView(<RemoteHostsSection />);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(confirm).toHaveBeenCalledWith('Remove host "Box one"? This will disconnect any active SSH session.');
    expect(sidecar.sent()).toEqual([]);
    expect(screen.getByTestId('remote-host-one')).toBeInTheDocument();
  });
});

describe('the remote projects dialog', () => {
  it('adds a repository by its folder name and ignores Escape', async () => {
    useServerStore.setState({ remoteHosts: [host('on', { status: 'online' })] });
    sidecar.answer('GET /api/remote-hosts/on/projects', {
      body: {
        projects: [
          { path: '/home/ci/shop/', remoteUrl: `https://example.test/${'x'.repeat(60)}.git`, branch: 'main' },
          { path: '/home/ci/api' },
        ],
      },
    });
    sidecar.answer('POST /api/projects', { status: 201, body: {} });
    renderInSettingsView(<RemoteHostsSection />);
    fireEvent.click(screen.getByRole('button', { name: 'Browse Projects' }));
    expect(await screen.findByText('2 repositories found')).toBeInTheDocument();
    expect(screen.getByText('shop')).toBeInTheDocument();
    expect(screen.getByText(`https://example.test/xxx...${'x'.repeat(20)}.git`)).toBeInTheDocument();

    fireEvent.keyDown(screen.getByTestId('remote-projects-modal'), { key: 'Escape' });
    const rows = screen.getAllByTestId('remote-project-row');
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Add Project' }));
    await waitFor(() => expect(within(rows[0]!).getByRole('button', { name: 'Added' })).toBeDisabled());
    expect(sidecar.requests.at(-1)!.body).toEqual({ name: 'shop', remoteHostId: 'on', remoteDirectory: '/home/ci/shop/' });
    expect(within(rows[1]!).getByRole('button', { name: 'Add Project' })).toBeEnabled();
  });

  it('drops the list of an opening that was closed', async () => {
    useServerStore.setState({ remoteHosts: [host('on', { status: 'online' })] });
    sidecar.answer('GET /api/remote-hosts/on/projects', { body: {} });
    let answerLate: (response: Response) => void = () => undefined;
    vi.mocked(apiFetch).mockImplementationOnce(
      () =>
        new Promise<Response>((resolve) => {
          answerLate = resolve;
        }),
    );
    renderInSettingsView(<RemoteHostsSection />);
    fireEvent.click(screen.getByRole('button', { name: 'Browse Projects' }));
    expect(screen.getByText('Discovering repositories...')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Browse Projects' }));
    expect(await screen.findByText('No git repositories found on this host.')).toBeInTheDocument();
    await act(async () => {
      answerLate(new Response(JSON.stringify({ projects: [{ path: '/late/repo' }] }), { status: 200 }));
    });
    expect(screen.queryByText('repo')).toBeNull();
    expect(screen.getByText('0 repositories found')).toBeInTheDocument();
  });
});
