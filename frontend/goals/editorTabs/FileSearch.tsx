// Searching the project files' contents: each hit names its file and line and shows the line.
import { type CSSProperties, useRef, useState } from 'react';
import { leftToRight, theme } from '../../shell/theme';
import { baseName } from './editorTabRules';
import { type FileSearchHit, readFileText, searchProjectFiles } from './editorRequests';
import { FinderOverlay } from './FinderOverlay';

const styles = {
  top: { display: 'flex', borderBottom: `1px solid ${theme.border}` },
  field: {
    flex: 1,
    minWidth: 0,
    padding: '14px 16px',
    border: 'none',
    outline: 'none',
    background: 'transparent',
    color: theme.text,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 14,
  },
  search: {
    padding: '0 18px',
    border: 'none',
    borderRadius: 0,
    background: theme.accent,
    color: '#000',
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
  },
  list: { maxHeight: 400, overflowY: 'auto' },
  note: { padding: 16, textAlign: 'center', fontSize: 12, color: theme.textDim },
  row: {
    padding: '8px 16px',
    borderBottom: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    cursor: 'pointer',
  },
  firstLine: { display: 'flex', alignItems: 'baseline', gap: 8, whiteSpace: 'nowrap', overflow: 'hidden' },
  name: { color: theme.text, flexShrink: 0 },
  path: { flex: 1, minWidth: 0, color: theme.textDim, fontSize: 10, overflow: 'hidden', textOverflow: 'ellipsis' },
  line: { color: theme.accent, fontSize: 10, flexShrink: 0 },
  text: {
    marginTop: 2,
    color: theme.textMuted,
    fontSize: 11,
    whiteSpace: 'pre',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
  },
} satisfies Record<string, CSSProperties>;

export interface FileSearchProps {
  /** Searches do nothing without a project. */
  projectId: string | null;
  /** A picked hit's file with its text (undefined when the answer had none); the caller closes the overlay. */
  onOpened: (path: string, text: string | undefined) => void;
  onClose: () => void;
}

export function FileSearch({ projectId, onOpened, onClose }: FileSearchProps) {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<FileSearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [hovered, setHovered] = useState<number | null>(null);
  const latestSearch = useRef(0);

  // Only the newest search's answer is shown.
  const search = async () => {
    if (projectId === null || query.trim() === '') return;
    const ticket = ++latestSearch.current;
    setSearching(true);
    const hits = await searchProjectFiles(projectId, query);
    if (ticket !== latestSearch.current) return;
    setResults(hits);
    setSearching(false);
  };

  // The file opens at its first line, not at the hit's; a request that fails leaves the overlay open.
  const open = (path: string) => {
    if (projectId === null) return;
    readFileText(projectId, path).then(
      (text) => onOpened(path, text),
      () => undefined,
    );
  };

  return (
    <FinderOverlay label="Search in files" width={560} onClose={onClose}>
      <div style={styles.top}>
        <input
          style={styles.field}
          autoFocus
          aria-label="Text to find"
          placeholder="Search in files..."
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void search();
            else if (event.key === 'Escape') onClose();
          }}
        />
        <button type="button" style={styles.search} onClick={() => void search()}>
          Search
        </button>
      </div>
      <div style={styles.list} role="list" aria-label="Results">
        {searching ? <div style={styles.note}>Searching...</div> : null}
        {!searching && results.length === 0 && query !== '' ? <div style={styles.note}>No results</div> : null}
        {results.map((hit, index) => (
          <div
            key={`${hit.path}:${hit.line}:${index}`}
            role="listitem"
            style={{ ...styles.row, background: hovered === index ? theme.surfaceHover : 'transparent' }}
            onMouseEnter={() => setHovered(index)}
            onMouseLeave={() => setHovered((current) => (current === index ? null : current))}
            onClick={() => open(hit.path)}
          >
            <div style={styles.firstLine}>
              <span style={styles.name}>{baseName(hit.path)}</span>
              <span style={styles.path}>{hit.path}</span>
              <span style={styles.line}>:{hit.line}</span>
            </div>
            <div style={styles.text}>{hit.text}</div>
          </div>
        ))}
      </div>
    </FinderOverlay>
  );
}
