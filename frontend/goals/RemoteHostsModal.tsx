// A quick dialog for the SSH hosts agents can run on: the configured hosts and a form to add one.
// Everything else about hosts lives in the settings' remote-hosts section.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { apiFetch } from '../shell/apiFetch';
import { navigateEvent } from '../shell/pageEvents';
import { asRecord } from '../shell/records/fields';
import { setSettingsScrollTarget } from '../shell/settingsScrollTarget';
import { theme } from '../shell/theme';
import { ModalFrame } from '../shell/ui/ModalFrame';

export interface RemoteHostsModalProps {
  open: boolean;
  onClose: () => void;
}

interface RemoteHostRow {
  id: string;
  label: string;
  user: string;
  host: string;
  port: number;
  status: string;
}

export const requiredFieldsText = 'Label, host, and user are required';
export const addHostFailedText = 'Failed to add host';

/** The port field as a decimal number from its leading digits; 22 when that is no number or 0. */
export function portFromField(text: string): number {
  const port = Number.parseInt(text, 10);
  return Number.isNaN(port) || port === 0 ? 22 : port;
}

function hostsOf(body: unknown): RemoteHostRow[] | null {
  const data = asRecord(body)?.data;
  if (!Array.isArray(data)) return null;
  return data.flatMap((entry) => {
    const record = asRecord(entry);
    if (!record || typeof record.id !== 'string') return [];
    const textOf = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '');
    return [
      {
        id: record.id,
        label: textOf('label'),
        user: textOf('user'),
        host: textOf('host'),
        port: typeof record.port === 'number' ? record.port : 22,
        status: textOf('status'),
      },
    ];
  });
}

async function fetchHosts(): Promise<RemoteHostRow[] | null> {
  const response = await apiFetch('/api/remote-hosts');
  if (!response.ok) return null;
  return hostsOf(await response.json());
}

const field: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  padding: '8px 10px',
  fontFamily: theme.fontMono,
  fontSize: 13,
  color: theme.text,
  background: theme.bg,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  outline: 'none',
};

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 10000,
    background: 'rgba(0, 0, 0, 0.6)',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    fontFamily: theme.fontSans,
  },
  panel: {
    width: 480,
    maxWidth: '92vw',
    maxHeight: '90vh',
    overflowY: 'auto',
    boxSizing: 'border-box',
    padding: 24,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 12,
    color: theme.text,
  },
  header: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 16 },
  title: { margin: 0, fontSize: 16, fontWeight: 600 },
  close: { border: 'none', background: 'transparent', color: theme.textMuted, fontSize: 18, cursor: 'pointer' },
  caption: {
    margin: '0 0 8px',
    fontSize: 11,
    textTransform: 'uppercase',
    letterSpacing: '0.05em',
    color: theme.textMuted,
  },
  hostList: { display: 'flex', flexDirection: 'column', gap: 6, marginBottom: 18 },
  hostRow: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    padding: '8px 10px',
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
  },
  hostLabel: { fontSize: 13, fontWeight: 500, color: theme.text },
  hostAddress: { fontSize: 11, fontFamily: theme.fontMono, color: theme.textDim },
  badge: { padding: '2px 8px', borderRadius: 999, fontSize: 10, fontWeight: 600 },
  form: { display: 'flex', flexDirection: 'column', gap: 8 },
  pair: { display: 'grid', gridTemplateColumns: '2fr 80px', gap: 8 },
  error: {
    marginTop: 12,
    padding: '8px 10px',
    fontSize: 12,
    color: theme.error,
    background: `${theme.error}10`,
    border: `1px solid ${theme.error}40`,
    borderRadius: 6,
  },
  footer: { display: 'flex', alignItems: 'center', gap: 8, marginTop: 18 },
  manage: {
    padding: 0,
    border: 'none',
    background: 'transparent',
    color: theme.textMuted,
    fontSize: 12,
    textDecoration: 'underline',
    cursor: 'pointer',
  },
  cancel: {
    padding: '7px 14px',
    border: `1px solid ${theme.border}`,
    borderRadius: 999,
    background: 'transparent',
    color: theme.textMuted,
    fontSize: 12,
    cursor: 'pointer',
  },
  add: {
    padding: '7px 14px',
    border: 'none',
    borderRadius: 999,
    background: theme.accent,
    color: theme.bg,
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

function statusBadge(status: string): CSSProperties {
  const colour = status === 'online' ? theme.success : theme.textDim;
  return { ...styles.badge, color: colour, background: `${colour}18` };
}

export default function RemoteHostsModal({ open, onClose }: RemoteHostsModalProps) {
  const [hosts, setHosts] = useState<RemoteHostRow[]>([]);
  const [label, setLabel] = useState('');
  const [host, setHost] = useState('');
  const [port, setPort] = useState('22');
  const [user, setUser] = useState('');
  const [identityFile, setIdentityFile] = useState('');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    if (!open) return;
    let current = true;
    fetchHosts()
      .then((listed) => {
        if (current && listed) setHosts(listed);
      })
      .catch(() => undefined);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latestClose.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      current = false;
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (!open) return null;

  const addHost = async () => {
    if (label.trim() === '' || host.trim() === '' || user.trim() === '') {
      setError(requiredFieldsText);
      return;
    }
    setAdding(true);
    setError(null);
    try {
      const response = await apiFetch('/api/remote-hosts', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          label: label.trim(),
          host: host.trim(),
          port: portFromField(port),
          user: user.trim(),
          identity_file: identityFile.trim() === '' ? null : identityFile.trim(),
        }),
      });
      if (!response.ok) {
        const refusal = asRecord(await response.json().catch(() => null))?.error;
        setError(typeof refusal === 'string' && refusal !== '' ? refusal : addHostFailedText);
        return;
      }
      const reloaded = await apiFetch('/api/remote-hosts');
      if (reloaded.ok) setHosts(hostsOf(await reloaded.json()) ?? []);
      setLabel('');
      setHost('');
      setUser('');
      setIdentityFile('');
      setPort('22');
    } catch (failure) {
      setError(failure instanceof Error && failure.message !== '' ? failure.message : addHostFailedText);
    } finally {
      setAdding(false);
    }
  };

  const manageInSettings = () => {
    setSettingsScrollTarget('remote-hosts');
    window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'settings' }));
    onClose();
  };

  return createPortal(
    <ModalFrame
      backdropStyle={styles.backdrop}
      backdrop={{ 'data-testid': 'remote-host-modal' }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'remote-hosts-title' }}
    >
      <div style={styles.header}>
        <h2 id="remote-hosts-title" style={styles.title}>
          Remote Hosts
        </h2>
        <button type="button" aria-label="Close" style={styles.close} onClick={onClose}>
          ×
        </button>
      </div>
      {hosts.length > 0 ? (
        <>
          <h3 style={styles.caption}>Configured Hosts</h3>
          <div style={styles.hostList}>
            {hosts.map((entry) => (
              <div key={entry.id} style={styles.hostRow}>
                <div>
                  <div style={styles.hostLabel}>{entry.label}</div>
                  <div style={styles.hostAddress}>
                    {entry.user}@{entry.host}:{entry.port}
                  </div>
                </div>
                <span style={statusBadge(entry.status)}>{entry.status}</span>
              </div>
            ))}
          </div>
        </>
      ) : null}
      <h3 style={styles.caption}>Add Host</h3>
      <div style={styles.form}>
        <input
          data-testid="remote-host-label"
          aria-label="Label"
          placeholder="Label (e.g. production-server)"
          style={field}
          value={label}
          onChange={(event) => setLabel(event.target.value)}
        />
        <div style={styles.pair}>
          <input
            data-testid="remote-host-address"
            aria-label="Host"
            placeholder="Host or IP"
            style={field}
            value={host}
            onChange={(event) => setHost(event.target.value)}
          />
          <input
            data-testid="remote-host-port"
            aria-label="Port"
            placeholder="Port"
            style={field}
            value={port}
            onChange={(event) => setPort(event.target.value)}
          />
        </div>
        <input
          data-testid="remote-host-user"
          aria-label="SSH user"
          placeholder="SSH user"
          style={field}
          value={user}
          onChange={(event) => setUser(event.target.value)}
        />
        <input
          data-testid="remote-host-identity"
          aria-label="Identity file"
          placeholder="Identity file (optional, e.g. ~/.ssh/id_ed25519)"
          style={field}
          value={identityFile}
          onChange={(event) => setIdentityFile(event.target.value)}
        />
      </div>
      {error !== null ? (
        <div role="alert" style={styles.error}>
          {error}
        </div>
      ) : null}
      <div style={styles.footer}>
        <button type="button" data-testid="remote-host-manage-btn" style={styles.manage} onClick={manageInSettings}>
          Manage in Settings
        </button>
        <span style={{ flex: 1 }} />
        <button type="button" style={styles.cancel} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          data-testid="remote-host-add-btn"
          disabled={adding}
          style={adding ? { ...styles.add, opacity: 0.6, cursor: 'wait' } : styles.add}
          onClick={() => void addHost()}
        >
          {adding ? 'Adding...' : 'Add Host'}
        </button>
      </div>
    </ModalFrame>,
    document.body,
  );
}
