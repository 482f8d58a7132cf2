// The repositories of the connected GitHub account, each of which can be added as a project.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { projectAddedEvent, configChangedEvent } from '../shell/pageEvents';
import { asRecord } from '../shell/records/fields';
import { theme } from '../shell/theme';
import { useUIStore } from '../shell/uiStore';

export interface GitHubReposModalProps {
  open: boolean;
  onClose: () => void;
  onProjectAdded?: () => void;
}

export interface GitHubRepo {
  full_name: string;
  name: string;
  description: string | null;
  language: string | null;
  default_branch: string;
  html_url: string;
  clone_url: string;
  private: boolean;
}

const notAListText = 'The repository list could not be read: the answer is not a list.';
const addFailedText = 'Add failed';

function textOf(record: Record<string, unknown>, key: string): string {
  const value = record[key];
  return typeof value === 'string' ? value : '';
}

function readRepo(value: unknown): GitHubRepo {
  const record = asRecord(value) ?? {};
  const optional = (key: string) => {
    const value = record[key];
    return typeof value === 'string' && value !== '' ? value : null;
  };
  return {
    full_name: textOf(record, 'full_name'),
    name: textOf(record, 'name'),
    description: optional('description'),
    language: optional('language'),
    default_branch: textOf(record, 'default_branch'),
    html_url: textOf(record, 'html_url'),
    clone_url: textOf(record, 'clone_url'),
    private: record.private === true,
  };
}

/** The error text of a list answer that is JSON but not a list: its own `error` when it has one. */
function notAList(data: unknown): string {
  const error = asRecord(data)?.error;
  return typeof error === 'string' && error !== '' ? error : notAListText;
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

export default function GitHubReposModal({ open, onClose, onProjectAdded }: GitHubReposModalProps) {
  const [loading, setLoading] = useState(true);
  const [repos, setRepos] = useState<GitHubRepo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [addedNames, setAddedNames] = useState<ReadonlySet<string>>(new Set());
  const [addErrors, setAddErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [filter, setFilter] = useState('');
  const latest = useRef({ onClose, onProjectAdded });
  latest.current = { onClose, onProjectAdded };

  useEffect(() => {
    if (!open) {
      setFilter('');
      return;
    }
    let current = true;
    setLoading(true);
    setError(null);
    setAddErrors(new Map());
    const reposRead = apiFetch('/api/github/repos').then(apiJson);
    const projectsRead = apiFetch('/api/projects?limit=100').then(apiJson);
    void Promise.all([reposRead, projectsRead])
      .then(([listed, projects]) => {
        if (!current) return;
        const names = new Set<string>();
        if (projects.ok) {
          const data = asRecord(projects.data)?.data;
          for (const entry of Array.isArray(data) ? data : []) {
            const name = asRecord(entry)?.name;
            if (typeof name === 'string') names.add(name);
          }
        }
        if (!listed.ok) setError(listed.error);
        else if (!Array.isArray(listed.data)) setError(notAList(listed.data));
        else {
          setRepos(listed.data.map(readRepo));
          setAddedNames(names);
        }
      })
      .catch((failure: unknown) => {
        if (current) setError(failure instanceof Error ? failure.message : String(failure));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;

  const add = async (repo: GitHubRepo) => {
    const failed = (text: string) => setAddErrors((errors) => new Map(errors).set(repo.full_name, text));
    setAddErrors((errors) => {
      const next = new Map(errors);
      next.delete(repo.full_name);
      return next;
    });
    try {
      const response = await apiFetch('/api/projects', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          name: repo.name,
          github_clone_url: repo.clone_url,
          github_full_name: repo.full_name,
          target_branch: repo.default_branch,
          auto_discover_directory: true,
        }),
      });
      if (!response.ok) {
        const refusal = asRecord(await response.json().catch(() => null))?.error;
        failed(typeof refusal === 'string' && refusal !== '' ? refusal : addFailedText);
        return;
      }
      const id = asRecord(await response.json())?.id;
      setAddedNames((names) => new Set(names).add(repo.name));
      // The frame makes the project named by the event active; a bare config change would make
      // the first project active again.
      if (typeof id === 'string' && id !== '') {
        useUIStore.getState().setActiveProjectId(id);
        window.dispatchEvent(new CustomEvent(projectAddedEvent, { detail: { id } }));
      } else {
        window.dispatchEvent(new Event(configChangedEvent));
      }
      latest.current.onProjectAdded?.();
    } catch (failure) {
      failed(failure instanceof Error && failure.message !== '' ? failure.message : addFailedText);
    }
  };

  const needle = filter.toLowerCase();
  const listed =
    needle === ''
      ? repos
      : repos.filter(
          (repo) => repo.full_name.toLowerCase().includes(needle) || repo.name.toLowerCase().includes(needle),
        );
  const ready = !loading && error === null;

  return createPortal(
    <div
      style={styles.backdrop}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div style={styles.panel} role="dialog" aria-modal="true" aria-labelledby="github-repos-title">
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
                addError={addErrors.get(repo.full_name)}
                onAdd={() => void add(repo)}
              />
            ))
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
