// The file browser's panel for any folder the sidecar will list: walk folders, open a file.
import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react';
import { asRecord } from '../../shell/records/fields';
import { leftToRight, theme } from '../../shell/theme';
import { FileIcon } from './FileIcon';
import { parentPath } from './folderProjects';
import { answerErrorText } from '../../shell/errorText';
import { openPath } from './fileRequests';

export const accessDeniedText = 'That path is outside the allowed roots (home, /tmp, /var/log, /opt).';
export const pathNotFoundText = 'Path not found.';
export const pathIsFileText = 'That path is a file, not a directory.';
export const browseNetworkErrorText = 'Network error reading directory.';

interface BrowseEntry {
  name: string;
  isDir: boolean;
}

export interface BrowsePanelProps {
  /** The folder listed when the panel opens. */
  startPath: string;
  onOpenFile?: (path: string, content: string) => void;
  onClose: () => void;
}

function entriesOf(value: unknown[]): BrowseEntry[] {
  const entries = value.flatMap((item) => {
    const record = asRecord(item);
    return record && typeof record.name === 'string' ? [{ name: record.name, isDir: record.type === 'directory' }] : [];
  });
  return entries.sort((a, b) => (a.isDir === b.isDir ? a.name.localeCompare(b.name) : a.isDir ? -1 : 1));
}

function refusalText(status: number, body: Record<string, unknown> | null): string {
  if (body?.code === 'ACCESS_DENIED') return accessDeniedText;
  if (body?.code === 'FILE_NOT_FOUND') return pathNotFoundText;
  return answerErrorText(body, `Cannot open: ${status}`);
}

function extensionOf(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1) : undefined;
}

const styles = {
  panel: {
    display: 'flex',
    flexDirection: 'column',
    maxHeight: 300,
    margin: '0 8px 8px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: theme.surface,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 11,
    flexShrink: 0,
  },
  bar: { display: 'flex', gap: 4, padding: 4, borderBottom: `1px solid ${theme.border}` },
  barButton: {
    padding: '2px 6px',
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    background: 'transparent',
    color: theme.textMuted,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 11,
    cursor: 'pointer',
  },
  field: {
    flex: 1,
    minWidth: 0,
    padding: '2px 6px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 11,
    color: theme.text,
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    outline: 'none',
  },
  error: {
    margin: 4,
    padding: '4px 6px',
    color: theme.error,
    background: `${theme.error}15`,
    border: `1px solid ${theme.error}40`,
    borderRadius: 4,
  },
  list: { flex: 1, overflowY: 'auto', padding: 2 },
  note: { padding: 6, color: theme.textDim },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    width: '100%',
    padding: '3px 6px',
    border: 'none',
    background: 'transparent',
    color: theme.textMuted,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 11,
    textAlign: 'left',
    cursor: 'pointer',
  },
  tag: { marginLeft: 'auto', fontSize: 9, color: theme.textDim },
  foot: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    padding: 4,
    borderTop: `1px solid ${theme.border}`,
    color: theme.textDim,
  },
} satisfies Record<string, CSSProperties>;

export function BrowsePanel({ startPath, onOpenFile, onClose }: BrowsePanelProps) {
  const [path, setPath] = useState(startPath);
  const [entries, setEntries] = useState<BrowseEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showHidden, setShowHidden] = useState(false);
  // Only the newest folder asked for is shown: a slower answer for one left before is dropped.
  const latest = useRef(0);

  const load = useCallback(async (target: string) => {
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    setPath(target);
    try {
      const response = await openPath(target);
      const body = asRecord(await response.json());
      if (request !== latest.current) return;
      if (!response.ok) setError(refusalText(response.status, body));
      else if (body?.type === 'directory') setEntries(entriesOf(Array.isArray(body.entries) ? body.entries : []));
      else if (body?.type === 'file') setError(pathIsFileText);
    } catch {
      if (request === latest.current) setError(browseNetworkErrorText);
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(startPath);
  }, [load, startPath]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const openFile = async (target: string) => {
    try {
      const response = await openPath(target);
      const body = asRecord(await response.json());
      if (!response.ok || body?.type !== 'file' || typeof body.content !== 'string' || !onOpenFile) return;
      onOpenFile(typeof body.path === 'string' ? body.path : target, body.content);
      onClose();
    } catch {
      // A file that cannot be read leaves the panel as it is.
    }
  };

  const choose = (entry: BrowseEntry) => {
    const target = `${path}/${entry.name}`.replace(/\/+/g, '/');
    if (entry.isDir) void load(target);
    else void openFile(target);
  };

  const shown = entries.filter((entry) => showHidden || !entry.name.startsWith('.'));

  return (
    <div style={styles.panel}>
      <div style={styles.bar}>
        <button type="button" title="Go up" style={styles.barButton} onClick={() => void load(parentPath(path))}>
          ../
        </button>
        <input
          data-testid="file-browser-path-input"
          aria-label="Folder to browse"
          spellCheck={false}
          style={styles.field}
          value={path}
          onChange={(event) => setPath(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            if (path.trim() !== '') void load(path.trim());
          }}
        />
        <button type="button" aria-label="Close" style={styles.barButton} onClick={onClose}>
          x
        </button>
      </div>
      {error !== null ? (
        <div role="alert" style={styles.error}>
          {error}
        </div>
      ) : null}
      <div style={styles.list}>
        {loading ? (
          <div style={styles.note}>Loading...</div>
        ) : entries.length === 0 ? (
          <div style={styles.note}>Empty</div>
        ) : (
          shown.map((entry) => (
            <button key={entry.name} type="button" style={styles.row} onClick={() => choose(entry)}>
              <FileIcon isDir={entry.isDir} ext={entry.isDir ? undefined : extensionOf(entry.name)} />
              <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{entry.name}</span>
              {entry.isDir ? <span style={styles.tag}>dir</span> : null}
            </button>
          ))
        )}
      </div>
      <div style={styles.foot}>
        <button
          type="button"
          aria-pressed={showHidden}
          style={{ ...styles.barButton, color: showHidden ? theme.accent : theme.textMuted }}
          onClick={() => setShowHidden((shownNow) => !shownNow)}
        >
          Show hidden
        </button>
        <span>{entries.length} items</span>
      </div>
    </div>
  );
}
