import { type CSSProperties, useEffect, useState } from 'react';
import type { RemoteHost } from '../../shell/records/serverRecords';
import { readRemoteHost } from '../../shell/records/serverRecords';
import { leftToRight, theme } from '../../shell/theme';
import { AdapterBadge } from '../SettingsControls';
import { useSettingsView } from '../settingsView';
import { AddHostDialog } from './AddHostDialog';
import { rowButtonStyle } from './dialogStyles';
import {
  emptyHostForm,
  type HostForm,
  hostAdapters,
  hostBodyFromForm,
  hostStatusColor,
  hostStatusLabel,
  prefillHostForm,
  type SshConfigHost,
} from './remoteHostModel';
import { deleteRemoteHost, failureText, fetchRemoteHosts, hostPath, postJson } from './remoteHostRequests';
import { RemoteProjectsModal } from './RemoteProjectsModal';
import { SshConfigHostPicker } from './SshConfigHostPicker';
import { useRemoteProjects } from './useRemoteProjects';

/** Fired by anyone who wants the add-host dialog opened. */
export const openAddHostModalEvent = 'kestrune:open-add-host-modal';

interface PendingHostKey {
  id: string;
  fingerprint: string;
  fingerprintType: string;
}

const styles = {
  panel: {
    marginBottom: 12,
    padding: 14,
    borderRadius: 10,
    border: `1px solid ${theme.warn}66`,
    background: `${theme.warn}0D`,
  },
  panelTitle: { fontSize: 13, fontWeight: 600, marginBottom: 6 },
  mono: { fontFamily: theme.fontMono, ...leftToRight },
  fingerprint: {
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    padding: '8px 10px',
    margin: '8px 0',
    borderRadius: 6,
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    wordBreak: 'break-all',
  },
  small: { fontSize: 11, color: theme.textMuted },
  buttons: { display: 'flex', gap: 8, marginTop: 10 },
  trust: { ...rowButtonStyle, background: theme.accent, color: '#000', border: 'none', fontWeight: 600 },
  list: { display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 12 },
  row: { padding: '10px 12px', borderRadius: 10, border: `1px solid ${theme.border}`, background: theme.bgSubtle },
  online: { border: `1px solid ${theme.success}55`, background: `${theme.success}0D` },
  header: { display: 'flex', alignItems: 'center', gap: 8, fontSize: 13 },
  dot: { width: 8, height: 8, borderRadius: '50%', flexShrink: 0 },
  address: { fontFamily: theme.fontMono, ...leftToRight, fontSize: 11, color: theme.textMuted },
  unverified: {
    fontSize: 9,
    fontWeight: 700,
    padding: '1px 6px',
    borderRadius: 4,
    color: theme.warn,
    background: `${theme.warn}1A`,
    border: `1px solid ${theme.warn}55`,
  },
  status: { marginLeft: 'auto', fontSize: 10, fontWeight: 700, textTransform: 'uppercase' },
  line: { marginTop: 6, display: 'flex', alignItems: 'center', gap: 8, fontSize: 11, color: theme.textMuted, flexWrap: 'wrap' },
  error: { marginTop: 6, fontSize: 11, color: theme.error },
  actions: { display: 'flex', gap: 6, marginTop: 10 },
  remove: { ...rowButtonStyle, marginLeft: 'auto', color: theme.error },
  empty: { fontSize: 12, color: theme.textMuted, marginBottom: 12 },
  add: {
    background: 'transparent',
    border: `1px dashed ${theme.border}`,
    borderRadius: 8,
    color: theme.textMuted,
    fontSize: 12,
    padding: '8px 14px',
    cursor: 'pointer',
  },
  footer: { marginTop: 12, fontSize: 11, color: theme.textDim },
} satisfies Record<string, CSSProperties>;

/** The SSH hosts: add with a confirmed host key, probe, connect, browse their repositories, remove. */
export function RemoteHostsSection() {
  const { remoteHosts, setRemoteHosts } = useSettingsView();
  const [form, setForm] = useState<HostForm>(emptyHostForm);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [importing, setImporting] = useState(false);
  const [configHosts, setConfigHosts] = useState<SshConfigHost[] | null>(null);
  const [pendingKey, setPendingKey] = useState<PendingHostKey | null>(null);
  const [probing, setProbing] = useState<string | null>(null);
  const [connecting, setConnecting] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const { remoteProjects, browseRemoteProjects, addRemoteProject, closeRemoteProjects } = useRemoteProjects();

  const openDialog = () => {
    setFormError(null);
    setDialogOpen(true);
  };
  const closeDialog = () => {
    setFormError(null);
    setDialogOpen(false);
  };

  useEffect(() => {
    const open = () => {
      setFormError(null);
      setDialogOpen(true);
    };
    window.addEventListener(openAddHostModalEvent, open);
    return () => window.removeEventListener(openAddHostModalEvent, open);
  }, []);

  const rereadHosts = async () => {
    const hosts = await fetchRemoteHosts();
    if (hosts) setRemoteHosts(hosts);
  };

  const addRemoteHost = async () => {
    if (!form.label.trim() || !form.host.trim() || !form.user.trim()) {
      setFormError('Label, host, and user are required.');
      return;
    }
    setFormError(null);
    setAdding(true);
    try {
      const response = await postJson('/api/remote-hosts', hostBodyFromForm(form));
      if (!response.ok) {
        setFormError(await failureText(response, 'Failed to add host.'));
        return;
      }
      const added = (await response.json()) as { id: string; fingerprint: string; fingerprintType: string };
      setPendingKey({ id: added.id, fingerprint: added.fingerprint, fingerprintType: added.fingerprintType });
      setForm(emptyHostForm);
      setDialogOpen(false);
      await rereadHosts();
    } catch {
      setFormError('Network error.');
    } finally {
      setAdding(false);
    }
  };

  const trustRemoteHost = async (key: PendingHostKey) => {
    try {
      const response = await postJson(hostPath(key.id, '/trust'), { confirmedFingerprint: key.fingerprint });
      if (!response.ok) return;
      setPendingKey(null);
      await rereadHosts();
    } catch {
      // The panel stays up for another try.
    }
  };

  const cancelPendingKey = (key: PendingHostKey) => {
    void deleteRemoteHost(key.id).catch(() => undefined);
    setRemoteHosts((hosts) => hosts.filter((host) => host.id !== key.id));
    setPendingKey(null);
  };

  const probeRemoteHost = async (id: string) => {
    setProbing(id);
    try {
      const response = await postJson(hostPath(id, '/probe'));
      if (response.ok) {
        const probed = readRemoteHost(await response.json());
        if (probed) setRemoteHosts((hosts) => hosts.map((host) => (host.id === id ? probed : host)));
      }
    } catch {
      // The row keeps its last content.
    }
    setProbing(null);
  };

  const connectRemoteHost = async (id: string) => {
    setConnecting(id);
    try {
      await postJson(hostPath(id, '/connect'));
      await rereadHosts();
    } catch {
      // The row keeps its last content.
    }
    setConnecting(null);
  };

  const disconnectRemoteHost = async (id: string) => {
    try {
      await postJson(hostPath(id, '/disconnect'));
      await rereadHosts();
    } catch {
      // The row keeps its last content.
    }
  };

  const removeRemoteHost = async (host: RemoteHost) => {
    if (!window.confirm(`Remove host "${host.label}"? This will disconnect any active SSH session.`)) return;
    setRemoving(host.id);
    try {
      await deleteRemoteHost(host.id);
    } catch {
      // The row goes whatever the answer.
    }
    setRemoteHosts((hosts) => hosts.filter((entry) => entry.id !== host.id));
    setRemoving(null);
  };

  const importSshConfig = async () => {
    setImporting(true);
    try {
      const response = await postJson('/api/remote-hosts/import-ssh-config');
      if (!response.ok) {
        setFormError(await failureText(response, 'Failed to import SSH config.'));
        return;
      }
      const body = (await response.json()) as { hosts?: unknown };
      const hosts = Array.isArray(body.hosts) ? (body.hosts as SshConfigHost[]) : [];
      if (hosts.length > 0) setConfigHosts(hosts);
      else setFormError('No usable hosts found in ~/.ssh/config');
    } catch {
      setFormError('Network error importing SSH config.');
    } finally {
      setImporting(false);
    }
  };

  return (
    <div>
      {pendingKey && (
        <div style={styles.panel} data-testid="host-key-panel">
          <div style={styles.panelTitle}>Confirm Host Key Fingerprint</div>
          <div style={styles.small}>
            Type: <span style={styles.mono}>{pendingKey.fingerprintType}</span>
          </div>
          <div style={styles.fingerprint} data-testid="host-key-fingerprint">
            {pendingKey.fingerprint}
          </div>
          <div style={styles.small}>
            Verify this fingerprint against the host's known fingerprint before trusting. Kestrune will only connect
            to this host after you confirm.
          </div>
          <div style={styles.buttons}>
            <button type="button" style={styles.trust} onClick={() => void trustRemoteHost(pendingKey)}>
              Trust Host
            </button>
            <button type="button" style={rowButtonStyle} onClick={() => cancelPendingKey(pendingKey)}>
              Cancel
            </button>
          </div>
        </div>
      )}

      {remoteHosts.length > 0 ? (
        <div style={styles.list}>
          {remoteHosts.map((host) => {
            const color = hostStatusColor(host.status);
            const online = host.status === 'online';
            const adapters = hostAdapters(host);
            return (
              <div
                key={host.id}
                style={online ? { ...styles.row, ...styles.online } : styles.row}
                data-testid={`remote-host-${host.id}`}
              >
                <div style={styles.header}>
                  <span style={{ ...styles.dot, background: color }} aria-hidden="true" />
                  <strong>{host.label}</strong>
                  <span style={styles.address}>
                    {host.user}@{host.host}:{host.port}
                  </span>
                  {!host.host_key_verified && <span style={styles.unverified}>UNVERIFIED</span>}
                  <span style={{ ...styles.status, color }}>{hostStatusLabel(host).toUpperCase()}</span>
                </div>
                {(host.os_info || host.last_probed_at) && (
                  <div style={styles.line}>
                    {host.os_info && <span style={styles.mono}>{host.os_info}</span>}
                    {host.last_probed_at && <span>Probed: {new Date(host.last_probed_at).toLocaleString()}</span>}
                  </div>
                )}
                {adapters.length > 0 && (
                  <div style={styles.line}>
                    Adapters:
                    {adapters.map((name) => (
                      <AdapterBadge key={name} name={name} />
                    ))}
                  </div>
                )}
                {host.status === 'error' && host.last_error && <div style={styles.error}>{host.last_error}</div>}
                {host.identity_file && <div style={styles.line}>Key: {host.identity_file}</div>}
                <div style={styles.actions}>
                  {host.host_key_verified && (
                    <button
                      type="button"
                      style={rowButtonStyle}
                      disabled={probing === host.id}
                      onClick={() => void probeRemoteHost(host.id)}
                    >
                      {probing === host.id ? 'Probing...' : 'Probe'}
                    </button>
                  )}
                  {host.host_key_verified && online && (
                    <button type="button" style={rowButtonStyle} onClick={() => void browseRemoteProjects(host)}>
                      Browse Projects
                    </button>
                  )}
                  {host.host_key_verified && !online && (
                    <button
                      type="button"
                      style={rowButtonStyle}
                      disabled={connecting === host.id}
                      onClick={() => void connectRemoteHost(host.id)}
                    >
                      {connecting === host.id ? 'Connecting...' : 'Connect'}
                    </button>
                  )}
                  {online && (
                    <button type="button" style={rowButtonStyle} onClick={() => void disconnectRemoteHost(host.id)}>
                      Disconnect
                    </button>
                  )}
                  <button
                    type="button"
                    style={styles.remove}
                    disabled={removing === host.id}
                    onClick={() => void removeRemoteHost(host)}
                  >
                    {removing === host.id ? 'Removing...' : 'Delete'}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      ) : (
        <div style={styles.empty}>No remote hosts configured. Add a host to run agents on remote machines via SSH.</div>
      )}

      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" data-testid="add-host-button" style={styles.add} onClick={openDialog}>
          + Add Host
        </button>
        <button
          type="button"
          data-testid="import-ssh-config-button"
          style={styles.add}
          disabled={importing}
          onClick={() => void importSshConfig()}
        >
          {importing ? 'Importing...' : 'Import from SSH Config'}
        </button>
      </div>
      <p style={styles.footer}>
        Kestrune uses your system’s <code style={styles.mono}>ssh</code> binary and existing SSH agent. Private keys
        are never stored. Host keys must be confirmed before any connection is made.
      </p>

      {dialogOpen && (
        <AddHostDialog
          form={form}
          onChange={setForm}
          error={formError}
          adding={adding}
          onSubmit={() => void addRemoteHost()}
          onClose={closeDialog}
        />
      )}
      {configHosts && (
        <SshConfigHostPicker
          hosts={configHosts}
          onClose={() => setConfigHosts(null)}
          onChoose={(entry) => {
            setForm(prefillHostForm(entry));
            setConfigHosts(null);
            setFormError(null);
            setDialogOpen(true);
          }}
        />
      )}
      {remoteProjects && (
        <RemoteProjectsModal
          state={remoteProjects}
          onClose={closeRemoteProjects}
          onAddProject={(repo) => void addRemoteProject(repo)}
        />
      )}
    </div>
  );
}
