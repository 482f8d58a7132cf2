// The project file pane: the project's tree with its file actions, a panel for any folder the
// sidecar lists, and the three ways of opening a project (a folder, a remote host, GitHub).
import { type CSSProperties, type MouseEvent, type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { navigateEvent, projectAddedEvent } from '../../shell/pageEvents';
import { asRecord } from '../../shell/records/fields';
import { setSettingsScrollTarget } from '../../shell/settingsScrollTarget';
import { leftToRight, theme } from '../../shell/theme';
import GitHubReposModal from '../GitHubReposModal';
import RemoteHostsModal from '../RemoteHostsModal';
import { BrowsePanel } from './BrowsePanel';
import { DirectoryPicker } from './DirectoryPicker';
import {
  createProjectFile,
  deleteProjectPath,
  fetchProjectFile,
  fetchProjectTree,
  renameProjectPath,
} from './fileRequests';
import { baseName, type FileTreeEntry, renamedPath } from './fileTree';
import { FileTreeNode } from './FileTreeNode';
import { openFolderAsProject, pickFolderNative } from './folderProjects';

export interface FileBrowserProps {
  projectId: string | null;
  collapsed: boolean;
  onToggle: () => void;
  onFileSelect?: (path: string, content: string | undefined) => void;
}

interface RowMenu {
  x: number;
  y: number;
  path: string;
  type: FileTreeEntry['type'];
}

const styles = {
  root: {
    display: 'flex',
    flexDirection: 'column',
    height: '100%',
    borderRight: `1px solid ${theme.border}`,
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
    transition: 'width 0.2s, min-width 0.2s',
    overflow: 'hidden',
    boxSizing: 'border-box',
  },
  header: {
    display: 'flex',
    alignItems: 'center',
    gap: 4,
    height: 36,
    padding: '0 10px',
    borderBottom: `1px solid ${theme.border}`,
    cursor: 'pointer',
    flexShrink: 0,
  },
  label: {
    flex: 1,
    fontSize: 11,
    fontWeight: 600,
    letterSpacing: '0.05em',
    textTransform: 'uppercase',
    color: theme.textMuted,
  },
  iconButton: {
    display: 'inline-flex',
    padding: 3,
    border: 'none',
    borderRadius: 4,
    background: 'transparent',
    color: theme.textMuted,
    cursor: 'pointer',
  },
  folderLine: {
    padding: '6px 10px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 10,
    color: theme.textDim,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
    flexShrink: 0,
  },
  treeArea: { flex: 1, minHeight: 0, overflowY: 'auto', paddingBottom: 8 },
  note: { padding: '10px 12px', fontSize: 12, color: theme.textMuted },
  hint: { padding: '0 12px', fontSize: 11, lineHeight: 1.5, color: theme.textDim },
  actionError: { margin: '6px 8px', fontSize: 11, color: theme.error, wordBreak: 'break-word' },
  selectionBar: { display: 'flex', gap: 6, padding: '6px 8px' },
  deleteSelected: {
    padding: '3px 8px',
    border: `1px solid ${theme.error}`,
    borderRadius: 4,
    color: theme.error,
    fontSize: 11,
    cursor: 'pointer',
  },
  clearSelected: {
    padding: '3px 8px',
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    background: 'transparent',
    color: theme.textMuted,
    fontSize: 11,
    cursor: 'pointer',
  },
  newFile: {
    width: 'calc(100% - 16px)',
    boxSizing: 'border-box',
    margin: '6px 8px',
    padding: '4px 6px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    color: theme.text,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    outline: 'none',
  },
  footer: {
    display: 'flex',
    flexDirection: 'column',
    gap: 2,
    padding: '6px 8px',
    borderTop: `1px solid ${theme.border}`,
    flexShrink: 0,
  },
  footerButton: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    padding: '4px 4px',
    border: 'none',
    background: 'transparent',
    fontSize: 11,
    textAlign: 'left',
    cursor: 'pointer',
    transition: 'color 0.15s',
  },
  menuLayer: { position: 'fixed', inset: 0, zIndex: 1000 },
  menu: {
    position: 'fixed',
    minWidth: 140,
    padding: 4,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    boxShadow: '0 4px 12px rgba(0,0,0,0.4)',
  },
  menuItem: {
    display: 'block',
    width: '100%',
    padding: '5px 10px',
    border: 'none',
    borderRadius: 4,
    fontSize: 12,
    textAlign: 'left',
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

function Icon({ d }: { d: string }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d={d} stroke="currentColor" fill="none" strokeWidth="1.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const icons = {
  plus: 'M6 2v8M2 6h8',
  openFolder: 'M1.5 9.5V3a.5.5 0 0 1 .5-.5h2.5l1 1H9a.5.5 0 0 1 .5.5v1M1.5 9.5l1.5-4h8l-1.5 4z',
  refresh: 'M10 6a4 4 0 1 1-1.2-2.85M10 1.5v2.5H7.5',
  folder: 'M1.5 3a.5.5 0 0 1 .5-.5h2.5l1 1H10a.5.5 0 0 1 .5.5v5.5a.5.5 0 0 1-.5.5H2a.5.5 0 0 1-.5-.5z',
  monitor: 'M1.5 2.5h9v6h-9zM4 10.5h4M6 8.5v2',
  github:
    'M6 1a5 5 0 0 0-1.6 9.75c.25.05.35-.1.35-.25v-.9c-1.4.3-1.7-.6-1.7-.6-.2-.6-.55-.75-.55-.75-.45-.3.05-.3.05-.3.5.05.75.5.75.5.45.75 1.15.55 1.45.4.05-.3.15-.55.3-.65-1.1-.15-2.3-.55-2.3-2.45 0-.55.2-1 .5-1.35-.05-.1-.2-.65.05-1.3 0 0 .4-.15 1.35.5a4.6 4.6 0 0 1 2.5 0c.95-.65 1.35-.5 1.35-.5.25.65.1 1.2.05 1.3.3.35.5.8.5 1.35 0 1.9-1.15 2.3-2.3 2.45.2.15.35.45.35.9v1.35c0 .15.1.3.35.25A5 5 0 0 0 6 1z',
} as const;

interface ActionButtonProps {
  icon: string;
  onClick: () => void;
  testId?: string;
}

function HeaderButton({ title, icon, onClick, testId }: ActionButtonProps & { title: string }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-testid={testId}
      style={styles.iconButton}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      <Icon d={icon} />
    </button>
  );
}

function FooterButton({ icon, children, onClick, testId }: ActionButtonProps & { children: ReactNode }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid={testId}
      style={{ ...styles.footerButton, color: hovered ? theme.textMuted : theme.textDim }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      <Icon d={icon} />
      {children}
    </button>
  );
}

function MenuItem({ children, danger, onClick }: { children: ReactNode; danger?: boolean; onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      role="menuitem"
      style={{
        ...styles.menuItem,
        color: danger ? theme.error : theme.text,
        background: hovered ? theme.surfaceHover : 'transparent',
      }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function copyToClipboard(path: string) {
  navigator.clipboard?.writeText(path).catch(() => undefined);
}

export function FileBrowser({ projectId, collapsed, onToggle, onFileSelect }: FileBrowserProps) {
  const [tree, setTree] = useState<FileTreeEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedPath, setSelectedPath] = useState<string | null>(null);
  const [projectFolder, setProjectFolder] = useState('');
  const [newFileOpen, setNewFileOpen] = useState(false);
  const [newFileText, setNewFileText] = useState('');
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const [multiSelected, setMultiSelected] = useState<ReadonlySet<string>>(new Set());
  const [renamingPath, setRenamingPath] = useState<string | null>(null);
  const [renameValue, setRenameValue] = useState('');
  const [actionError, setActionError] = useState<string | null>(null);
  const [browseOpen, setBrowseOpen] = useState(false);
  const [browseStart, setBrowseStart] = useState('/');
  const [gitHubOpen, setGitHubOpen] = useState(false);
  const [remoteHostsOpen, setRemoteHostsOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [deleteHovered, setDeleteHovered] = useState(false);

  // Tree answers are kept only for the project still shown.
  const shownProject = useRef(projectId);
  shownProject.current = projectId;

  const readTreeOf = useCallback(async (id: string) => {
    try {
      const answer = await fetchProjectTree(id);
      if (shownProject.current !== id) return;
      setTree(answer.tree);
      setProjectFolder(answer.directory);
    } catch {
      // A failed read keeps what shows.
    }
  }, []);

  useEffect(() => {
    // Paths chosen in one project mean nothing in the next: a delete must reach only the shown one.
    setSelectedPath(null);
    setMultiSelected(new Set());
    setRenamingPath(null);
    setRenameValue('');
    setNewFileOpen(false);
    setNewFileText('');
    setActionError(null);
    setMenu(null);
    if (projectId === null) {
      setTree([]);
      setProjectFolder('');
      setLoading(false);
      return;
    }
    setLoading(true);
    void readTreeOf(projectId).finally(() => {
      if (shownProject.current === projectId) setLoading(false);
    });
  }, [projectId, readTreeOf]);

  const refresh = useCallback(() => {
    if (projectId === null) {
      setTree([]);
      setProjectFolder('');
      return;
    }
    void readTreeOf(projectId);
  }, [projectId, readTreeOf]);

  const chooseFile = (path: string) => {
    setSelectedPath(path);
    if (!onFileSelect || projectId === null) return;
    fetchProjectFile(projectId, path)
      .then((content) => onFileSelect(path, content))
      .catch(() => undefined);
  };

  const toggleMulti = (path: string) =>
    setMultiSelected((paths) => {
      const next = new Set(paths);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const startRename = (path: string, name: string) => {
    setRenamingPath(path);
    setRenameValue(name);
  };
  const cancelRename = () => {
    setRenamingPath(null);
    setRenameValue('');
  };
  const commitRename = async () => {
    const oldPath = renamingPath;
    const newPath = oldPath === null ? null : renamedPath(oldPath, renameValue);
    cancelRename();
    if (oldPath === null || newPath === null || projectId === null) return;
    setActionError(null);
    try {
      const refusal = await renameProjectPath(projectId, oldPath, newPath);
      if (refusal !== null) {
        setActionError(refusal);
      } else {
        setSelectedPath((selected) => (selected === oldPath ? newPath : selected));
      }
      refresh();
    } catch {
      setActionError('Rename failed');
    }
  };

  const closeNewFile = () => {
    setNewFileOpen(false);
    setNewFileText('');
  };
  const createFile = async () => {
    const path = newFileText.trim();
    if (path === '') return;
    if (projectId === null) {
      closeNewFile();
      return;
    }
    setActionError(null);
    try {
      const refusal = await createProjectFile(projectId, path);
      if (refusal !== null) {
        setActionError(refusal);
        return;
      }
      closeNewFile();
      refresh();
    } catch {
      setActionError('Create failed');
    }
  };

  const deleteOne = async (path: string) => {
    if (projectId === null) return;
    setActionError(null);
    try {
      const refusal = await deleteProjectPath(projectId, path);
      if (refusal !== null) {
        setActionError(refusal);
      } else {
        setSelectedPath((selected) => (selected === path ? null : selected));
        setMultiSelected((paths) => {
          const next = new Set(paths);
          next.delete(path);
          return next;
        });
      }
      refresh();
    } catch {
      setActionError('Delete failed');
    }
  };

  const deleteSelected = async () => {
    if (projectId === null) return;
    const paths = [...multiSelected];
    setActionError(null);
    let firstRefusal: string | null = null;
    for (const path of paths) {
      try {
        const refusal = await deleteProjectPath(projectId, path);
        firstRefusal ??= refusal;
      } catch {
        firstRefusal ??= 'Delete failed';
      }
    }
    setActionError(firstRefusal);
    setSelectedPath((selected) => (selected !== null && paths.includes(selected) ? null : selected));
    setMultiSelected(new Set());
    refresh();
  };

  const openLocalFolder = async () => {
    const choice = await pickFolderNative();
    if (choice.kind === 'unavailable') setPickerOpen(true);
    else if (choice.kind === 'chosen') await addFolder(choice.path);
  };
  const addFolder = async (folder: string) => {
    try {
      const result = await openFolderAsProject({ pickDirectory: async () => folder });
      if (result === null) return;
      if (!result.ok) {
        window.alert(`Could not open folder: ${result.error}`);
        return;
      }
      window.dispatchEvent(new CustomEvent(projectAddedEvent, { detail: { id: result.project.id } }));
    } catch {
      // An answer that cannot be read ends the action without a message.
    }
  };

  const openFromGitHub = async () => {
    let connected: boolean;
    try {
      const response = await apiFetch('/api/github/auth');
      connected = response.ok && asRecord(await response.json())?.connected === true;
    } catch {
      setGitHubOpen(true);
      return;
    }
    if (connected) {
      setGitHubOpen(true);
      return;
    }
    setSettingsScrollTarget('github');
    window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'settings' }));
  };

  const closeGitHub = useCallback(() => setGitHubOpen(false), []);
  const closeRemoteHosts = useCallback(() => setRemoteHostsOpen(false), []);
  const closePicker = useCallback(() => setPickerOpen(false), []);
  const closeBrowse = useCallback(() => setBrowseOpen(false), []);

  const openBrowse = () => {
    setBrowseStart(projectFolder || '/');
    setBrowseOpen(true);
  };

  const onRowMenu = (event: MouseEvent, entry: FileTreeEntry) =>
    setMenu({ x: event.clientX, y: event.clientY, path: entry.path, type: entry.type });

  const selectedCount = multiSelected.size;

  let treeBody: ReactNode;
  if (loading) treeBody = <div style={styles.note}>Scanning...</div>;
  else if (projectId === null)
    treeBody = (
      <>
        <div style={styles.note}>No project open.</div>
        <div style={styles.hint}>
          Use the options below to import an existing folder, a GitHub repo, or connect a remote host.
        </div>
      </>
    );
  else if (tree.length === 0) treeBody = <div style={styles.note}>Empty directory</div>;
  else
    treeBody = (
      <div role="tree" aria-label="Project files">
        {tree.map((node) => (
          <FileTreeNode
            key={node.path}
            node={node}
            depth={0}
            onSelect={(entry) => chooseFile(entry.path)}
            selectedPath={selectedPath}
            onContextMenu={onRowMenu}
            multiSelected={multiSelected}
            onMultiSelect={toggleMulti}
            renamingPath={renamingPath}
            renameValue={renameValue}
            onRenameStart={startRename}
            onRenameChange={setRenameValue}
            onRenameCommit={() => void commitRename()}
            onRenameCancel={cancelRename}
            onCopyPath={copyToClipboard}
          />
        ))}
      </div>
    );

  return (
    <aside
      style={{ ...styles.root, width: collapsed ? 40 : 260, minWidth: collapsed ? 40 : 260 }}
      aria-label="Files"
      data-testid="file-browser"
    >
      <div style={styles.header} onClick={onToggle}>
        {collapsed ? (
          <span style={{ flex: 1 }} />
        ) : (
          <>
            <span style={styles.label}>Files</span>
            <HeaderButton title="New file" icon={icons.plus} onClick={() => setNewFileOpen(true)} />
            <HeaderButton
              title="Browse files"
              icon={icons.openFolder}
              onClick={openBrowse}
              testId="file-browser-open-modal-btn"
            />
            <HeaderButton title="Refresh" icon={icons.refresh} onClick={refresh} />
          </>
        )}
        {/* The whole header toggles under the mouse; this button is the keyboard's way to it. */}
        <button
          type="button"
          aria-label="Toggle files panel"
          aria-expanded={!collapsed}
          data-testid="file-browser-toggle"
          style={styles.iconButton}
          onClick={(event) => {
            event.stopPropagation();
            onToggle();
          }}
        >
          <svg
            width="10"
            height="10"
            viewBox="0 0 10 10"
            aria-hidden="true"
            style={{ flexShrink: 0, transform: collapsed ? 'rotate(180deg)' : 'none', transition: 'transform 0.2s' }}
          >
            <path d="M6.5 2l-3 3 3 3" stroke={theme.textMuted} fill="none" strokeWidth="1.2" />
          </svg>
        </button>
      </div>
      {collapsed ? null : (
        <>
          {projectFolder !== '' ? (
            <div style={styles.folderLine} title={projectFolder}>
              {projectFolder}
            </div>
          ) : null}
          {browseOpen ? (
            <BrowsePanel
              startPath={browseStart}
              onOpenFile={onFileSelect ? (path, content) => onFileSelect(path, content) : undefined}
              onClose={closeBrowse}
            />
          ) : null}
          <div style={styles.treeArea}>
            {treeBody}
            {actionError !== null ? (
              <div role="alert" style={styles.actionError}>
                {actionError}
              </div>
            ) : null}
            {selectedCount > 0 ? (
              <div style={styles.selectionBar}>
                <button
                  type="button"
                  style={{ ...styles.deleteSelected, background: deleteHovered ? `${theme.error}10` : 'transparent' }}
                  onMouseEnter={() => setDeleteHovered(true)}
                  onMouseLeave={() => setDeleteHovered(false)}
                  onClick={() => void deleteSelected()}
                >
                  Delete {selectedCount} {selectedCount > 1 ? 'files' : 'file'}
                </button>
                <button type="button" style={styles.clearSelected} onClick={() => setMultiSelected(new Set())}>
                  Clear
                </button>
              </div>
            ) : null}
            {newFileOpen ? (
              <input
                autoFocus
                aria-label="New file path"
                placeholder="path/to/file.ts"
                style={styles.newFile}
                value={newFileText}
                onChange={(event) => setNewFileText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') void createFile();
                  else if (event.key === 'Escape') closeNewFile();
                }}
                onBlur={() => {
                  if (newFileText.trim() === '') closeNewFile();
                }}
              />
            ) : null}
          </div>
          <div style={styles.footer}>
            <FooterButton icon={icons.folder} testId="open-local-folder-btn" onClick={() => void openLocalFolder()}>
              Open folder
            </FooterButton>
            <FooterButton
              icon={icons.monitor}
              testId="open-remote-hosts-modal-btn"
              onClick={() => setRemoteHostsOpen(true)}
            >
              Remote Hosts
            </FooterButton>
            <FooterButton icon={icons.github} onClick={() => void openFromGitHub()}>
              Open from GitHub
            </FooterButton>
          </div>
        </>
      )}
      {menu !== null ? (
        <div style={styles.menuLayer} onClick={() => setMenu(null)} onContextMenu={(event) => event.preventDefault()}>
          <div role="menu" style={{ ...styles.menu, left: menu.x, top: menu.y }}>
            <MenuItem onClick={() => chooseFile(menu.path)}>Open</MenuItem>
            <MenuItem onClick={() => copyToClipboard(menu.path)}>Copy Path</MenuItem>
            <MenuItem onClick={() => startRename(menu.path, baseName(menu.path))}>Rename</MenuItem>
            {menu.type === 'file' ? (
              <MenuItem danger onClick={() => void deleteOne(menu.path)}>
                Delete
              </MenuItem>
            ) : null}
          </div>
        </div>
      ) : null}
      <GitHubReposModal open={gitHubOpen} onClose={closeGitHub} />
      <RemoteHostsModal open={remoteHostsOpen} onClose={closeRemoteHosts} />
      <DirectoryPicker
        open={pickerOpen}
        onSelect={(folder) => void addFolder(folder)}
        onClose={closePicker}
      />
    </aside>
  );
}
