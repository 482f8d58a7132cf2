// Finding a project file by name: the query matches any path that holds its characters in order.
import { type CSSProperties, useEffect, useMemo, useState } from 'react';
import { leftToRight, theme } from '../../shell/theme';
import { fetchProjectFiles, readFileText } from './editorRequests';
import { baseName } from './editorTabRules';
import { FinderOverlay } from './FinderOverlay';
import { quickOpenMatches } from './quickOpenMatch';

const styles = {
  field: {
    padding: '14px 16px',
    border: 'none',
    borderBottom: `1px solid ${theme.border}`,
    outline: 'none',
    background: 'transparent',
    color: theme.text,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 14,
  },
  list: { maxHeight: 300, overflowY: 'auto' },
  empty: { padding: 16, textAlign: 'center', fontSize: 12, color: theme.textDim },
  row: {
    display: 'flex',
    alignItems: 'baseline',
    gap: 8,
    padding: '8px 16px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    cursor: 'pointer',
    whiteSpace: 'nowrap',
    overflow: 'hidden',
  },
  name: { color: theme.text, flexShrink: 0 },
  path: { color: theme.textDim, fontSize: 10, overflow: 'hidden', textOverflow: 'ellipsis' },
} satisfies Record<string, CSSProperties>;

// The list last read, which a failed read leaves in place.
let lastRead: { projectId: string; files: string[] } | undefined;

export interface QuickOpenProps {
  projectId: string;
  /** A picked file with its text (undefined when the answer had none); the caller closes the overlay. */
  onOpened: (path: string, text: string | undefined) => void;
  onClose: () => void;
}

export function QuickOpen({ projectId, onOpened, onClose }: QuickOpenProps) {
  const [files, setFiles] = useState(() => (lastRead?.projectId === projectId ? lastRead.files : []));
  const [query, setQuery] = useState('');
  const [selection, setSelection] = useState(0);
  const shown = useMemo(() => quickOpenMatches(files, query), [files, query]);

  useEffect(() => {
    let shownFor = true;
    void fetchProjectFiles(projectId).then((read) => {
      if (read === null || !shownFor) return;
      lastRead = { projectId, files: read };
      setFiles(read);
    });
    return () => {
      shownFor = false;
    };
  }, [projectId]);

  // A request that fails leaves the overlay open for another pick.
  const open = (path: string) => {
    readFileText(projectId, path).then(
      (text) => onOpened(path, text),
      () => undefined,
    );
  };
  // A new list starts at its first row.
  const [shownBefore, setShownBefore] = useState(shown);
  if (shownBefore !== shown) {
    setShownBefore(shown);
    setSelection(0);
  }

  return (
    <FinderOverlay label="Quick open" width={480} onClose={onClose}>
      <input
        style={styles.field}
        autoFocus
        aria-label="File name"
        placeholder="Search files by name..."
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown') {
            event.preventDefault();
            setSelection((index) => Math.min(index + 1, Math.max(shown.length - 1, 0)));
          } else if (event.key === 'ArrowUp') {
            event.preventDefault();
            setSelection((index) => Math.max(index - 1, 0));
          } else if (event.key === 'Enter') {
            const path = shown[selection];
            if (path !== undefined) open(path);
          } else if (event.key === 'Escape') {
            onClose();
          }
        }}
      />
      <div style={styles.list} role="listbox" aria-label="Files">
        {shown.length === 0 && query !== '' ? <div style={styles.empty}>No files match</div> : null}
        {shown.map((path, index) => (
          <div
            key={path}
            role="option"
            aria-selected={index === selection}
            style={{ ...styles.row, background: index === selection ? theme.surfaceHover : 'transparent' }}
            onMouseEnter={() => setSelection(index)}
            onClick={() => open(path)}
          >
            <span style={styles.name}>{baseName(path)}</span>
            <span style={styles.path}>{path}</span>
          </div>
        ))}
      </div>
    </FinderOverlay>
  );
}
