import type { CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { theme } from '../../shell/theme';
import { dialogStyles, rowButtonStyle } from './dialogStyles';
import { type RemoteRepo, repoNameFromPath, shortenRemoteUrl } from './remoteHostModel';
import type { RemoteProjectsState } from './useRemoteProjects';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface RemoteProjectsModalProps {
  state: RemoteProjectsState;
  onClose: () => void;
  onAddProject: (repo: RemoteRepo) => void;
}

const styles = {
  panel: {
    ...dialogStyles.panel,
    width: 560,
    maxHeight: '70vh',
    display: 'flex',
    flexDirection: 'column',
    overflowY: 'hidden',
    padding: 0,
  },
  header: { ...dialogStyles.header, padding: '16px 20px', marginBottom: 0, borderBottom: `1px solid ${theme.border}` },
  body: { overflowY: 'auto', padding: '12px 20px 16px' },
  loading: { display: 'flex', alignItems: 'center', gap: 10, fontSize: 12, color: theme.textMuted, padding: '12px 0' },
  ring: {
    width: 14,
    height: 14,
    borderRadius: '50%',
    border: `2px solid ${theme.border}`,
    borderTopColor: theme.accent,
    animation: 'spin 0.8s linear infinite',
  },
  error: { fontSize: 12, color: theme.error, padding: '12px 0' },
  empty: { fontSize: 12, color: theme.textMuted, padding: '12px 0' },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '10px 0',
    borderBottom: `1px solid ${theme.border}`,
  },
  text: { flex: 1, minWidth: 0 },
  name: {
    fontFamily: theme.fontMono,
    fontSize: 13,
    fontWeight: 600,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
  },
  small: { fontFamily: theme.fontMono, fontSize: 10, color: theme.textMuted, wordBreak: 'break-all' },
  addError: { fontSize: 11, color: theme.error, marginTop: 2 },
  branch: {
    maxWidth: 100,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    fontFamily: theme.fontMono,
    fontSize: 10,
    padding: '2px 6px',
    borderRadius: 4,
    background: theme.bgSubtle,
    border: `1px solid ${theme.border}`,
    color: theme.textMuted,
  },
  added: { ...rowButtonStyle, color: theme.success, borderColor: `${theme.success}66`, background: `${theme.success}14`, cursor: 'default' },
  adding: { ...rowButtonStyle, opacity: 0.6, cursor: 'default' },
} satisfies Record<string, CSSProperties>;

/** The git repositories found on one host; each can become a project whose folder stays there. */
export function RemoteProjectsModal({ state, onClose, onAddProject }: RemoteProjectsModalProps) {
  const loaded = !state.loading && !state.error;
  const count = state.projects.length;
  // On the page's body, so no section's stacking order can cover it.
  return createPortal(
    <ModalFrame
      backdropStyle={dialogStyles.overlay}
      backdrop={{ 'data-testid': 'remote-projects-modal' }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-label': `Projects on ${state.hostLabel}` }}
    >
      <div style={styles.header}>
        <div>
          <h3 style={dialogStyles.title}>Projects on {state.hostLabel}</h3>
          {loaded && (
            <div style={dialogStyles.subtitle}>
              {count} {count === 1 ? 'repository' : 'repositories'} found
            </div>
          )}
        </div>
        <button type="button" aria-label="Close" style={dialogStyles.close} onClick={onClose}>
          x
        </button>
      </div>
      <div style={styles.body}>
        {state.loading ? (
          <div style={styles.loading}>
            <span style={styles.ring} aria-hidden="true" />
            Discovering repositories...
          </div>
        ) : state.error ? (
          <div style={styles.error}>{state.error}</div>
        ) : count === 0 ? (
          <div style={styles.empty}>No git repositories found on this host.</div>
        ) : (
          state.projects.map((repo) => {
            const addError = state.addErrors[repo.path];
            return (
              <div key={repo.path} style={styles.row} data-testid="remote-project-row">
                <div style={styles.text}>
                  <div style={styles.name}>{repoNameFromPath(repo.path)}</div>
                  <div style={styles.small}>{repo.path}</div>
                  {repo.remoteUrl && <div style={styles.small}>{shortenRemoteUrl(repo.remoteUrl)}</div>}
                  {addError && <div style={styles.addError}>{addError}</div>}
                </div>
                {repo.branch && (
                  <span style={styles.branch} title={repo.branch}>
                    {repo.branch}
                  </span>
                )}
                {state.added[repo.path] ? (
                  <button type="button" style={styles.added} disabled>
                    Added
                  </button>
                ) : state.adding[repo.path] ? (
                  <button type="button" style={styles.adding} disabled>
                    Adding...
                  </button>
                ) : (
                  <button type="button" style={rowButtonStyle} onClick={() => onAddProject(repo)}>
                    Add Project
                  </button>
                )}
              </div>
            );
          })
        )}
      </div>
    </ModalFrame>,
    document.body,
  );
}
