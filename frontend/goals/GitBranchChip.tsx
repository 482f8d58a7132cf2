import { type CSSProperties, type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { accentButtonStyle, quietButtonStyle } from '../shell/ui/buttonStyles';
import { GitIcon } from '../shell/statusRailIcons';
import { theme } from '../shell/theme';
import { useUIStore } from '../shell/uiStore';
import {
  checkoutBranch,
  createBranch,
  fetchGitBranches,
  fetchGitStatus,
  type GitBranch,
  type GitStatus,
  initGit,
} from './gitRequests';
import { ModalFrame } from '../shell/ui/ModalFrame';

export const gitStatusPollMs = 30_000;

const defaultBranchName = 'main';

const styles = {
  group: { position: 'relative', display: 'inline-flex', alignItems: 'center' },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 4,
    padding: 0,
    border: 'none',
    background: 'transparent',
    fontFamily: 'inherit',
    cursor: 'pointer',
  },
  label: { fontSize: 9, fontWeight: 600, letterSpacing: '0.04em', whiteSpace: 'nowrap' },
  // Fixed in the document body, since the rail's neighbours draw over anything inside it.
  menu: {
    position: 'fixed',
    minWidth: 200,
    // Without a bound a long branch name would widen the panel instead of being cut.
    maxWidth: 320,
    maxHeight: 280,
    overflowY: 'auto',
    boxSizing: 'border-box',
    padding: 6,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    zIndex: 9999,
    boxShadow: '0 8px 24px rgba(0, 0, 0, 0.5)',
    fontFamily: theme.fontMono,
    fontSize: 11,
    color: theme.text,
  },
  heading: {
    padding: '4px 8px 6px',
    fontSize: 10,
    letterSpacing: '0.06em',
    textTransform: 'uppercase',
    color: theme.textMuted,
  },
  emptyNote: { padding: '4px 8px', color: theme.textMuted },
  openForm: {
    ...quietButtonStyle,
    display: 'block',
    padding: '4px 8px',
    color: theme.accent,
    fontFamily: theme.fontMono,
    fontSize: 11,
  },
  form: { display: 'flex', flexDirection: 'column', gap: 6, padding: '4px 8px 8px' },
  field: {
    padding: '4px 6px',
    background: theme.bg,
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    outline: 'none',
    color: theme.text,
    fontFamily: theme.fontMono,
    fontSize: 11,
  },
  formError: { color: theme.error, fontSize: 10, overflowWrap: 'anywhere' },
  checkoutError: {
    padding: '0 8px 6px',
    color: theme.error,
    fontSize: 10,
    whiteSpace: 'pre-wrap',
    overflowWrap: 'anywhere',
  },
  formButtons: { display: 'flex', justifyContent: 'flex-end', gap: 6 },
  create: { ...accentButtonStyle, padding: '3px 10px', fontFamily: theme.fontMono, fontSize: 11 },
  cancel: { ...quietButtonStyle, padding: '3px 6px', fontFamily: theme.fontMono, fontSize: 11 },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    width: '100%',
    padding: '5px 8px',
    border: 'none',
    borderRadius: 4,
    background: 'transparent',
    fontFamily: theme.fontMono,
    fontSize: 11,
    textAlign: 'left',
  },
  currentMark: { width: 14, flexShrink: 0, color: theme.accent },
  branchName: { flex: 1, minWidth: 0, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' },
  switching: { flexShrink: 0, color: theme.textMuted },
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 9999,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.6)',
  },
  dialog: {
    width: 'calc(100% - 32px)',
    maxWidth: 420,
    boxSizing: 'border-box',
    padding: 20,
    display: 'flex',
    flexDirection: 'column',
    gap: 10,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    color: theme.text,
    fontFamily: theme.fontSans,
  },
  dialogTitle: { margin: 0, fontSize: 15, fontWeight: 600 },
  dialogText: { margin: 0, fontSize: 12, lineHeight: 1.5, color: theme.textMuted },
  dialogButtons: { display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 6 },
  dialogCancel: {
    padding: '6px 14px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.text,
    fontSize: 12,
    cursor: 'pointer',
  },
  dialogConfirm: { ...accentButtonStyle, padding: '6px 14px', borderRadius: 6 },
} satisfies Record<string, CSSProperties>;

interface ChipLook {
  color: string;
  label: string;
  tooltip: string;
}

function lookOf(status: GitStatus): ChipLook {
  if (!status.initialized) {
    return { color: theme.error, label: 'no git', tooltip: 'No git repository -- click to initialize' };
  }
  const branch = status.branch ?? defaultBranchName;
  const count = status.uncommittedChanges;
  if (count > 0) {
    return {
      color: theme.warn,
      label: `${branch} +${count}`,
      tooltip: `${count} uncommitted change${count === 1 ? '' : 's'} -- click to switch branch`,
    };
  }
  return { color: theme.success, label: branch, tooltip: 'Click to switch branch' };
}

/**
 * A read of the active project's git state whose answer is applied only while that project is
 * still active, and never over the answer of a read that started later.
 */
function useProjectRead<T>(read: (projectId: string) => Promise<T | null>, apply: (value: T) => void) {
  const order = useRef({ asked: 0, applied: 0 });
  return useCallback(
    async (projectId: string) => {
      const ticket = ++order.current.asked;
      const value = await read(projectId);
      if (value === null || ticket < order.current.applied) return;
      if (useUIStore.getState().activeProjectId !== projectId) return;
      order.current.applied = ticket;
      apply(value);
    },
    [read, apply],
  );
}

interface CreateFormState {
  open: boolean;
  name: string;
  creating: boolean;
  error: string | null;
}

interface BranchMenuProps {
  /** Where the chip is: the menu's lower edge stands 36 px above its lower edge, right edges aligned. */
  anchor: DOMRect;
  menuRef: RefObject<HTMLDivElement | null>;
  branches: GitBranch[];
  switchingTo: string | null;
  /** Why the last checkout was refused. */
  checkoutError: string | null;
  onSwitch: (branch: string) => void;
  form: CreateFormState;
  onOpenForm: () => void;
  onCloseForm: () => void;
  onNameChange: (name: string) => void;
  onCreate: () => void;
}

function BranchMenu({
  anchor,
  menuRef,
  branches,
  switchingTo,
  checkoutError,
  onSwitch,
  form,
  onOpenForm,
  onCloseForm,
  onNameChange,
  onCreate,
}: BranchMenuProps) {
  const [hovered, setHovered] = useState<string | null>(null);
  const canCreate = !form.creating && form.name.trim() !== '';

  const place = { bottom: window.innerHeight - anchor.bottom + 36, right: window.innerWidth - anchor.right };
  return createPortal(
    <div ref={menuRef} style={{ ...styles.menu, ...place }} role="group" aria-label="Branches">
      <div style={styles.heading}>Branches</div>
      {checkoutError !== null && (
        <div style={styles.checkoutError} role="alert">
          {checkoutError}
        </div>
      )}
      {branches.length === 0 && !form.open && (
        <>
          <div style={styles.emptyNote}>No branches found</div>
          <button type="button" style={styles.openForm} data-testid="git-create-branch-btn" onClick={onOpenForm}>
            + Create branch
          </button>
        </>
      )}
      {form.open && (
        <div style={styles.form}>
          <input
            style={styles.field}
            data-testid="git-create-branch-input"
            aria-label="New branch name"
            placeholder={defaultBranchName}
            value={form.name}
            autoFocus
            onChange={(event) => onNameChange(event.target.value)}
            onKeyDown={(event) => {
              // The document's own Escape handler closes the menu as well.
              if (event.key === 'Escape') onCloseForm();
            }}
          />
          {form.error !== null && <div style={styles.formError}>{form.error}</div>}
          <div style={styles.formButtons}>
            <button
              type="button"
              style={{
                ...styles.create,
                opacity: form.creating ? 0.5 : 1,
                cursor: canCreate ? 'pointer' : 'default',
              }}
              data-testid="git-create-branch-confirm"
              disabled={!canCreate}
              onClick={onCreate}
            >
              {form.creating ? '...' : 'Create'}
            </button>
            <button type="button" style={styles.cancel} onClick={onCloseForm}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {branches.map((branch) => (
        <button
          key={branch.name}
          type="button"
          aria-current={branch.current ? 'true' : undefined}
          title={branch.name}
          style={{
            ...styles.row,
            color: branch.current ? theme.accent : theme.text,
            cursor: branch.current ? 'default' : 'pointer',
            background: !branch.current && hovered === branch.name ? theme.surfaceHover : 'transparent',
          }}
          onMouseEnter={() => setHovered(branch.name)}
          onMouseLeave={() => setHovered((name) => (name === branch.name ? null : name))}
          onClick={branch.current ? undefined : () => onSwitch(branch.name)}
        >
          <span style={styles.currentMark}>{branch.current ? '✓' : ''}</span>
          <span style={styles.branchName}>{branch.name}</span>
          {switchingTo === branch.name && <span style={styles.switching}>...</span>}
        </button>
      ))}
    </div>,
    document.body,
  );
}

function InitGitDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  const title = 'Initialize git for this project?';
  return createPortal(
    <ModalFrame
      backdropStyle={styles.backdrop}
      onOutsideClick={onCancel}
      insideClicks="bubble"
      panelElement="section"
      panelStyle={styles.dialog}
      panel={{ role: 'dialog', 'aria-modal': 'true', 'aria-label': title }}
    >
      <h2 style={styles.dialogTitle}>{title}</h2>
      <p style={styles.dialogText}>This creates a .git directory. No files will be committed automatically.</p>
      <div style={styles.dialogButtons}>
        <button type="button" style={styles.dialogCancel} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" style={styles.dialogConfirm} onClick={onConfirm}>
          Initialize
        </button>
      </div>
    </ModalFrame>,
    document.body,
  );
}

/** The active project's branch and uncommitted changes, with a menu to switch or create branches. */
export function GitBranchChip() {
  const projectId = useUIStore((state) => state.activeProjectId);
  const [status, setStatus] = useState<GitStatus | null>(null);
  const [branches, setBranches] = useState<GitBranch[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);
  const [checkoutError, setCheckoutError] = useState<string | null>(null);
  const [form, setForm] = useState<CreateFormState>({
    open: false,
    name: defaultBranchName,
    creating: false,
    error: null,
  });
  const [initConfirmOpen, setInitConfirmOpen] = useState(false);
  const group = useRef<HTMLSpanElement>(null);
  const menuElement = useRef<HTMLDivElement>(null);
  const [menuAnchor, setMenuAnchor] = useState<DOMRect | null>(null);

  const refreshStatus = useProjectRead(fetchGitStatus, setStatus);
  const loadBranches = useProjectRead(fetchGitBranches, setBranches);

  // A new project gets a new timer; its status replaces the last one only when it arrives.
  useEffect(() => {
    if (!projectId) return;
    void refreshStatus(projectId);
    const timer = setInterval(() => void refreshStatus(projectId), gitStatusPollMs);
    return () => clearInterval(timer);
  }, [projectId, refreshStatus]);

  useEffect(() => {
    if (!menuOpen) return;
    const closeOnPressOutside = (event: MouseEvent) => {
      const inside = (element: Element | null) => event.target instanceof Node && element?.contains(event.target);
      if (inside(group.current) || inside(menuElement.current)) return;
      setMenuOpen(false);
    };
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenuOpen(false);
    };
    document.addEventListener('mousedown', closeOnPressOutside);
    document.addEventListener('keydown', closeOnEscape);
    return () => {
      document.removeEventListener('mousedown', closeOnPressOutside);
      document.removeEventListener('keydown', closeOnEscape);
    };
  }, [menuOpen]);

  if (!projectId || !status) return null;
  const look = lookOf(status);

  const onChipClick = () => {
    if (!status.initialized) {
      setInitConfirmOpen(true);
    } else if (menuOpen) {
      setMenuOpen(false);
    } else {
      void loadBranches(projectId);
      setCheckoutError(null);
      setMenuAnchor(group.current?.getBoundingClientRect() ?? null);
      setMenuOpen(true);
    }
  };

  const switchTo = async (branch: string) => {
    setSwitchingTo(branch);
    setCheckoutError(null);
    const result = await checkoutBranch(projectId, branch);
    if (result.ok) {
      void refreshStatus(projectId);
      setMenuOpen(false);
    } else {
      // The menu stays open on the same list, saying what git refused.
      setCheckoutError(result.error);
    }
    setSwitchingTo(null);
  };

  const create = async () => {
    const name = form.name.trim();
    if (form.creating || name === '') return;
    setForm((current) => ({ ...current, creating: true, error: null }));
    const result = await createBranch(projectId, name);
    if (result.ok) {
      setForm((current) => ({ ...current, open: false, creating: false }));
      void loadBranches(projectId);
      void refreshStatus(projectId);
    } else {
      setForm((current) => ({ ...current, creating: false, error: result.error }));
    }
  };

  const initialize = async () => {
    setInitConfirmOpen(false);
    if (await initGit(projectId)) void refreshStatus(projectId);
  };

  return (
    <span ref={group} style={styles.group}>
      <button
        type="button"
        style={styles.chip}
        data-testid="git-branch-chip"
        title={look.tooltip}
        aria-expanded={status.initialized ? menuOpen : undefined}
        onClick={onChipClick}
      >
        <GitIcon color={look.color} size={11} />
        <span style={{ ...styles.label, color: look.color }}>{look.label}</span>
      </button>
      {menuOpen && status.initialized && menuAnchor && (
        <BranchMenu
          anchor={menuAnchor}
          menuRef={menuElement}
          branches={branches}
          switchingTo={switchingTo}
          checkoutError={checkoutError}
          onSwitch={(branch) => void switchTo(branch)}
          form={form}
          onOpenForm={() => setForm((current) => ({ ...current, open: true, error: null }))}
          onCloseForm={() => setForm((current) => ({ ...current, open: false, error: null }))}
          onNameChange={(name) => setForm((current) => ({ ...current, name }))}
          onCreate={() => void create()}
        />
      )}
      {initConfirmOpen && (
        <InitGitDialog onCancel={() => setInitConfirmOpen(false)} onConfirm={() => void initialize()} />
      )}
    </span>
  );
}
