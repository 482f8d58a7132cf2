// The in-app folder picker: lists the folders of the sidecar's machine as the path field changes.
// It stays mounted while closed, so a second opening starts where the first one ended.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { asRecord } from '../../shell/records/fields';
import { leftToRight, theme } from '../../shell/theme';
import { parentPath } from './folderProjects';
import { ModalFrame } from '../../shell/ui/ModalFrame';
import { openPath } from './fileRequests';

export interface DirectoryPickerProps {
  open: boolean;
  initialPath?: string;
  onSelect: (path: string) => void;
  onClose: () => void;
}

interface ListingEntry {
  name: string;
  type: string;
}

export const notADirectoryText = 'Selected path is not a directory';
export const listingFailedText = 'Network error reading directory.';

function entriesOf(value: unknown): ListingEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    const record = asRecord(item);
    return record && typeof record.name === 'string' ? [{ name: record.name, type: String(record.type ?? '') }] : [];
  });
}

const styles = {
  layer: {
    position: 'fixed',
    inset: 0,
    zIndex: 10000,
    background: 'rgba(0, 0, 0, 0.55)',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: 24,
    fontFamily: theme.fontSans,
  },
  box: {
    width: '100%',
    maxWidth: 560,
    maxHeight: '80vh',
    display: 'flex',
    flexDirection: 'column',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 12,
    boxShadow: '0 20px 60px rgba(0,0,0,0.55)',
    overflow: 'hidden',
  },
  head: {
    display: 'flex',
    flexDirection: 'column',
    gap: 10,
    padding: '14px 16px',
    borderBottom: `1px solid ${theme.border}`,
  },
  title: { margin: 0, fontSize: 13, fontWeight: 600, color: theme.text },
  pathRow: { display: 'flex', gap: 8, alignItems: 'center' },
  upButton: {
    width: 28,
    height: 28,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.text,
    cursor: 'pointer',
  },
  pathField: {
    flex: 1,
    minWidth: 0,
    padding: '6px 8px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    color: theme.text,
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    outline: 'none',
  },
  body: { flex: 1, minHeight: 120, overflowY: 'auto', padding: 8 },
  note: { padding: 8, fontSize: 12, color: theme.textMuted },
  error: { padding: 8, fontSize: 12, color: theme.error },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    width: '100%',
    padding: '6px 8px',
    border: 'none',
    borderRadius: 6,
    background: 'transparent',
    color: theme.text,
    fontSize: 12,
    textAlign: 'left',
    cursor: 'pointer',
  },
  foot: { display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px', borderTop: `1px solid ${theme.border}` },
  hidden: { display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: theme.textMuted },
  cancel: {
    padding: '6px 12px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.textMuted,
    fontSize: 12,
    cursor: 'pointer',
  },
  select: {
    padding: '6px 12px',
    border: 'none',
    borderRadius: 6,
    background: theme.accent,
    color: theme.bg,
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

export function DirectoryPicker({ open, initialPath, onSelect, onClose }: DirectoryPickerProps) {
  const [path, setPath] = useState(initialPath ?? '');
  const [entries, setEntries] = useState<ListingEntry[]>([]);
  // The folder the rows belong to: the second click of a double-click enters the same row again
  // from there rather than from the path the first click made.
  const [listedPath, setListedPath] = useState('');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showHidden, setShowHidden] = useState(false);
  const [hoveredRow, setHoveredRow] = useState<string | null>(null);
  // The path as the user last left it: a late home answer must not replace a typed path.
  const latestPath = useRef(path);
  latestPath.current = path;

  useEffect(() => {
    if (!open || path !== '') return;
    void apiFetch('/api/config')
      .then(apiJson)
      .then((read) => {
        const home = read.ok ? asRecord(read.data)?.homePath : undefined;
        return typeof home === 'string' && home !== '' ? home : '/';
      })
      .catch(() => '/')
      .then((home) => {
        if (latestPath.current === '') setPath(home);
      });
  }, [open, path]);

  useEffect(() => {
    if (!open || path === '') return;
    let current = true;
    setLoading(true);
    setError(null);
    openPath(path)
      .then(apiJson)
      .then((read) => {
        if (!current) return;
        if (read.ok) {
          const listing = asRecord(read.data);
          if (listing?.type === 'directory') {
            setEntries(entriesOf(listing.entries));
            setListedPath(path);
          } else {
            setError(notADirectoryText);
          }
        } else {
          setError(read.error);
          setEntries([]);
        }
      })
      .catch(() => {
        if (!current) return;
        setError(listingFailedText);
        setEntries([]);
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [open, path]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  if (!open) return null;

  const rows = entries
    .filter((entry) => entry.type === 'directory' && (showHidden || !entry.name.startsWith('.')))
    .sort((a, b) => a.name.localeCompare(b.name));
  const enter = (name: string) => setPath(`${listedPath.replace(/\/+$/, '')}/${name}`);
  const atTop = path === '' || path === '/';
  const canSelect = path !== '' && error === null;

  return (
    <ModalFrame
      backdropStyle={styles.layer}
      backdrop={{
        'data-testid': 'directory-picker-modal',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'dir-picker-title',
      }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={styles.box}
    >
      <div style={styles.head}>
        <h2 id="dir-picker-title" style={styles.title}>
          Open folder
        </h2>
        <div style={styles.pathRow}>
          <button
            type="button"
            data-testid="dir-picker-up"
            title="Go up one level"
            disabled={atTop}
            style={{ ...styles.upButton, opacity: atTop ? 0.4 : 1, cursor: atTop ? 'default' : 'pointer' }}
            onClick={() => setPath(parentPath(path))}
          >
            ↑
          </button>
          <input
            data-testid="dir-picker-path"
            aria-label="Folder path"
            spellCheck={false}
            style={styles.pathField}
            value={path}
            onChange={(event) => setPath(event.target.value)}
          />
        </div>
      </div>
      <div style={styles.body}>
        {loading ? <div style={styles.note}>Loading…</div> : null}
        {error !== null ? (
          <div style={styles.error} data-testid="dir-picker-error">
            {error}
          </div>
        ) : null}
        {!loading && error === null && rows.length === 0 ? <div style={styles.note}>Empty directory</div> : null}
        {rows.map((entry) => (
          <button
            key={entry.name}
            type="button"
            data-testid={`dir-entry-${entry.name}`}
            style={{ ...styles.row, background: hoveredRow === entry.name ? theme.surface : 'transparent' }}
            onMouseEnter={() => setHoveredRow(entry.name)}
            onMouseLeave={() => setHoveredRow(null)}
            onClick={() => enter(entry.name)}
          >
            <span aria-hidden="true">📁</span>
            <span>{entry.name}</span>
          </button>
        ))}
      </div>
      <div style={styles.foot}>
        <label style={styles.hidden}>
          <input type="checkbox" checked={showHidden} onChange={(event) => setShowHidden(event.target.checked)} />
          Show hidden
        </label>
        <span style={{ flex: 1 }} />
        <button type="button" style={styles.cancel} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          data-testid="dir-picker-select"
          disabled={!canSelect}
          style={canSelect ? styles.select : { ...styles.select, background: theme.border, cursor: 'not-allowed' }}
          onClick={() => {
            onSelect(path);
            onClose();
          }}
        >
          Select this folder
        </button>
      </div>
    </ModalFrame>
  );
}
