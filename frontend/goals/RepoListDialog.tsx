// The repository list dialog both GitHub browsers draw: the account's repositories with a search,
// each with its "Add as Project" button or the mark that it is a project already.
import { type CSSProperties, useState } from 'react';
import { createPortal } from 'react-dom';
import type { GitHubRepo } from '../shell/records/gitHubRecords';
import { theme } from '../shell/theme';
import { ModalFrame } from '../shell/ui/ModalFrame';

export interface RepoListDialogProps {
  loading: boolean;
  error: string | null;
  repos: readonly GitHubRepo[];
  /** Names of the projects there are; a repository of such a name shows "ADDED". */
  addedNames: ReadonlySet<string>;
  /** Per repository `full_name`, the text of its last failed add. */
  addErrors?: ReadonlyMap<string, string>;
  onAdd: (repo: GitHubRepo) => void;
  onClose: () => void;
}

/** The repositories whose full name or name holds `search`, letter case aside. */
export function matchingRepos(repos: readonly GitHubRepo[], search: string): readonly GitHubRepo[] {
  const needle = search.toLowerCase();
  if (needle === '') return repos;
  return repos.filter((repo) => repo.full_name.toLowerCase().includes(needle) || repo.name.toLowerCase().includes(needle));
}

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 1000,
    background: 'rgba(0, 0, 0, 0.65)',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    fontFamily: theme.fontSans,
  },
  panel: {
    width: 560,
    maxWidth: '92vw',
    maxHeight: '70vh',
    display: 'flex',
    flexDirection: 'column',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 10,
    boxShadow: '0 24px 64px rgba(0, 0, 0, 0.6)',
    color: theme.text,
  },
  header: {
    display: 'flex',
    alignItems: 'flex-start',
    justifyContent: 'space-between',
    padding: '16px 18px 12px',
    borderBottom: `1px solid ${theme.border}`,
  },
  title: { margin: 0, fontSize: 15, fontWeight: 600 },
  count: { marginTop: 2, fontSize: 11, color: theme.textMuted },
  close: {
    width: 26,
    height: 26,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.textMuted,
    cursor: 'pointer',
  },
  filterBar: { padding: '10px 18px', borderBottom: `1px solid ${theme.border}` },
  filter: {
    width: '100%',
    boxSizing: 'border-box',
    padding: '7px 10px',
    fontSize: 12,
    color: theme.text,
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    outline: 'none',
  },
  body: { flex: 1, overflowY: 'auto', padding: 6 },
  loading: { display: 'flex', alignItems: 'center', gap: 10, padding: 16, fontSize: 12, color: theme.textMuted },
  spinner: {
    width: 18,
    height: 18,
    boxSizing: 'border-box',
    border: `2px solid ${theme.border}`,
    borderTopColor: theme.accent,
    borderRadius: '50%',
    animation: 'spin 0.8s linear infinite',
  },
  error: { padding: 16, fontSize: 12, color: theme.error, wordBreak: 'break-word' },
  empty: { padding: 16, fontSize: 12, color: theme.textMuted },
  row: { display: 'flex', alignItems: 'center', gap: 12, padding: '10px 12px', borderRadius: 6 },
  rowMain: { flex: 1, minWidth: 0 },
  name: { fontSize: 13, fontWeight: 600, color: theme.text },
  privateBadge: {
    marginLeft: 6,
    padding: '1px 5px',
    borderRadius: 4,
    fontSize: 9,
    fontWeight: 600,
    color: theme.warn,
    background: `${theme.warn}18`,
  },
  description: {
    marginTop: 2,
    fontSize: 12,
    color: theme.textMuted,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
  },
  details: { display: 'flex', gap: 10, marginTop: 3, fontSize: 11, color: theme.textDim },
  addedBadge: {
    padding: '2px 7px',
    borderRadius: 4,
    fontSize: 10,
    fontWeight: 700,
    color: theme.success,
    background: `${theme.success}18`,
  },
  add: {
    padding: '5px 10px',
    border: `1px solid ${theme.accent}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.accent,
    fontSize: 11,
    fontWeight: 600,
    cursor: 'pointer',
    whiteSpace: 'nowrap',
  },
  addError: { marginTop: 3, fontSize: 11, color: theme.error },
} satisfies Record<string, CSSProperties>;

function RepoRow({
  repo,
  added,
  addError,
  onAdd,
}: {
  repo: GitHubRepo;
  added: boolean;
  addError: string | undefined;
  onAdd: () => void;
}) {
  const [hovered, setHovered] = useState(false);
  return (
    <div
      style={{ ...styles.row, background: hovered ? theme.surfaceHover : 'transparent' }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div style={styles.rowMain}>
        <div>
          <span style={styles.name}>{repo.name}</span>
          {repo.private ? <span style={styles.privateBadge}>PRIVATE</span> : null}
        </div>
        {repo.description ? <div style={styles.description}>{repo.description}</div> : null}
        <div style={styles.details}>
          {repo.language ? <span>{repo.language}</span> : null}
          <span>{repo.default_branch}</span>
          <span>{repo.full_name}</span>
        </div>
        {addError !== undefined && !added ? (
          <div role="alert" style={styles.addError}>
            {addError}
          </div>
        ) : null}
      </div>
      {added ? (
        <span style={styles.addedBadge}>ADDED</span>
      ) : (
        <button type="button" style={styles.add} onClick={onAdd}>
          Add as Project
        </button>
      )}
    </div>
  );
}

/** Mounted while open: the search starts empty each time. */
export function RepoListDialog({ loading, error, repos, addedNames, addErrors, onAdd, onClose }: RepoListDialogProps) {
  const [filter, setFilter] = useState('');
  const listed = matchingRepos(repos, filter);
  const ready = !loading && error === null;

  return createPortal(
    <ModalFrame
      backdropStyle={styles.backdrop}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'github-repos-title' }}
    >
      <div style={styles.header}>
        <div>
          <h2 id="github-repos-title" style={styles.title}>
            GitHub Repositories
          </h2>
          {ready ? (
            <div style={styles.count}>
              {repos.length} {repos.length === 1 ? 'repository' : 'repositories'}
            </div>
          ) : null}
        </div>
        <button type="button" aria-label="Close" style={styles.close} onClick={onClose}>
          x
        </button>
      </div>
      {ready && repos.length > 0 ? (
        <div style={styles.filterBar}>
          <input
            autoFocus
            aria-label="Search repositories"
            placeholder="Search repositories..."
            style={styles.filter}
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
          />
        </div>
      ) : null}
      <div style={styles.body}>
        {loading ? (
          <div style={styles.loading}>
            <div style={styles.spinner} />
            Loading repositories...
          </div>
        ) : error !== null ? (
          <div style={styles.error}>{error}</div>
        ) : repos.length === 0 ? (
          <div style={styles.empty}>No repositories found.</div>
        ) : (
          listed.map((repo) => (
            <RepoRow
              key={repo.full_name}
              repo={repo}
              added={addedNames.has(repo.name)}
              addError={addErrors?.get(repo.full_name)}
              onAdd={() => onAdd(repo)}
            />
          ))
        )}
      </div>
    </ModalFrame>,
    document.body,
  );
}
