import { type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, useEffect, useRef, useState } from 'react';
import PaperImportModal from '../goals/PaperImportModal';
import { modKeyLabel } from './displayHelpers';
import { useMissionStore } from './missionStore';
import { bugReportEvent, learningModeEvent, reflectOpenEvent } from './pageEvents';
import { type PaletteItem, settingsItemPrefix, shownPaletteItems } from './paletteItems';
import { setSettingsScrollTarget } from './settingsScrollTarget';
import { theme } from './theme';

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  /** App's navigation to a view id. */
  onSelect: (view: string) => void;
}

// Items that act instead of navigating; App handles these page events.
const itemEvents: Readonly<Record<string, string>> = {
  'bug-report': bugReportEvent,
  reflect: reflectOpenEvent,
  'learning-mode': learningModeEvent,
};

const paletteKeyframes = `
@keyframes kestrune-palette-fade { from { opacity: 0; } to { opacity: 1; } }
@keyframes kestrune-palette-in { from { opacity: 0; transform: scale(0.97); } to { opacity: 1; transform: scale(1); } }
`;

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 100,
    background: 'rgba(0, 0, 0, 0.55)',
    backdropFilter: 'blur(4px)',
    WebkitBackdropFilter: 'blur(4px)',
    animation: 'kestrune-palette-fade 120ms ease-out',
  },
  panel: {
    position: 'absolute',
    top: '18vh',
    left: 0,
    right: 0,
    margin: '0 auto',
    width: 500,
    maxWidth: '90vw',
    boxSizing: 'border-box',
    background: theme.elevated,
    border: `1px solid ${theme.borderStrong}`,
    borderRadius: 12,
    boxShadow: '0 24px 64px rgba(0, 0, 0, 0.6)',
    overflow: 'hidden',
    fontFamily: theme.fontSans,
    color: theme.text,
    animation: `kestrune-palette-in 180ms ${theme.easeFast}`,
  },
  header: { display: 'flex', alignItems: 'center', gap: 10, padding: '12px 14px' },
  magnifier: { flexShrink: 0, color: theme.textMuted },
  query: {
    flex: 1,
    minWidth: 0,
    border: 'none',
    outline: 'none',
    background: 'transparent',
    color: theme.text,
    fontFamily: theme.fontSans,
    fontSize: 14,
  },
  hint: { flexShrink: 0, fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim },
  divider: { height: 1, background: theme.border },
  list: { maxHeight: 340, overflowY: 'auto', padding: 6, margin: 0, listStyle: 'none' },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 12,
    padding: '8px 10px',
    borderRadius: 8,
    cursor: 'pointer',
  },
  icon: {
    flexShrink: 0,
    width: 26,
    height: 26,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    borderRadius: 6,
    border: `1px solid ${theme.border}`,
    background: theme.surface,
    color: theme.textMuted,
    fontFamily: theme.fontMono,
    fontSize: 10,
    fontWeight: 600,
  },
  texts: { minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 },
  label: { fontSize: 13, fontWeight: 500, color: theme.text },
  description: {
    fontSize: 11,
    color: theme.textMuted,
    whiteSpace: 'nowrap',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
  },
} satisfies Record<string, CSSProperties>;

const litRowBackground = 'rgba(255, 255, 255, 0.05)';

function MagnifierIcon() {
  return (
    <svg style={styles.magnifier} width="15" height="15" viewBox="0 0 16 16" fill="none" aria-hidden="true">
      <circle cx="7" cy="7" r="4.75" stroke="currentColor" strokeWidth="1.5" />
      <path d="M10.5 10.5 14 14" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

/** The keyboard-first launcher over the fixed list of destinations and actions. */
export function CommandPalette({ open, onClose, onSelect }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const [hovered, setHovered] = useState<string | null>(null);
  const [paperImportOpen, setPaperImportOpen] = useState(false);
  const [openSeen, setOpenSeen] = useState(open);
  const queryField = useRef<HTMLInputElement>(null);
  const selectedRow = useRef<HTMLLIElement>(null);
  const openBar = useMissionStore((state) => state.openBar);

  // Opening and closing both start afresh, so the palette always opens on the full list.
  if (openSeen !== open) {
    setOpenSeen(open);
    setQuery('');
    setSelected(0);
    setHovered(null);
  }

  const shown = shownPaletteItems(query);

  useEffect(() => {
    if (open) queryField.current?.focus();
  }, [open]);

  useEffect(() => {
    selectedRow.current?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  // Escape belongs to the palette while it is open: the page and App's own Escape handling never see it.
  useEffect(() => {
    if (!open) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', closeOnEscape, true);
    return () => window.removeEventListener('keydown', closeOnEscape, true);
  }, [open, onClose]);

  const choose = (item: PaletteItem) => {
    if (item.id === 'new-mission') {
      onClose();
      openBar();
      return;
    }
    if (item.id === 'import-paper') {
      onClose();
      setPaperImportOpen(true);
      return;
    }
    const eventName = itemEvents[item.id];
    if (eventName !== undefined) {
      onClose();
      window.dispatchEvent(new CustomEvent(eventName));
      return;
    }
    if (item.id.startsWith(settingsItemPrefix)) {
      // Navigation takes the section from the global, so it is set first.
      setSettingsScrollTarget(item.id.slice(settingsItemPrefix.length));
      onSelect('settings');
      onClose();
      return;
    }
    onSelect(item.id);
    onClose();
  };

  const onPanelKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected((index) => Math.max(0, Math.min(index + 1, shown.length - 1)));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected((index) => Math.max(index - 1, 0));
    } else if (event.key === 'Enter') {
      const item = shown[selected];
      if (item) choose(item);
    }
  };

  // The paper import dialog keeps its place in the tree, so it stays as it is while the palette opens or closes.
  return (
    <>
      {open ? (
        <div style={styles.backdrop} data-testid="command-palette" onClick={onClose}>
          <style>{paletteKeyframes}</style>
          <div
            style={styles.panel}
            role="dialog"
            aria-label="Command palette"
            onClick={(event) => event.stopPropagation()}
            onKeyDown={onPanelKeyDown}
          >
            <div style={styles.header}>
              <MagnifierIcon />
              <input
                ref={queryField}
                style={styles.query}
                value={query}
                placeholder="Where to?"
                aria-label="Where to?"
                data-testid="palette-query"
                onChange={(event) => {
                  setQuery(event.target.value);
                  setSelected(0);
                }}
              />
              <span style={styles.hint}>{modKeyLabel}+K</span>
            </div>
            <div style={styles.divider} />
            <ul style={styles.list} role="listbox" aria-label="Destinations">
              {shown.map((item, index) => {
                const isSelected = index === selected;
                return (
                  <li
                    key={item.id}
                    ref={isSelected ? selectedRow : undefined}
                    role="option"
                    aria-selected={isSelected}
                    data-testid="palette-item"
                    data-item-id={item.id}
                    style={{
                      ...styles.row,
                      background: isSelected || hovered === item.id ? litRowBackground : 'transparent',
                    }}
                    onMouseEnter={() => setHovered(item.id)}
                    onMouseLeave={() => setHovered((current) => (current === item.id ? null : current))}
                    onClick={() => choose(item)}
                  >
                    <span style={styles.icon}>{item.icon}</span>
                    <span style={styles.texts}>
                      <span style={styles.label}>{item.label}</span>
                      <span style={styles.description}>{item.description}</span>
                    </span>
                  </li>
                );
              })}
            </ul>
          </div>
        </div>
      ) : null}
      <PaperImportModal open={paperImportOpen} onClose={() => setPaperImportOpen(false)} onNavigate={onSelect} />
    </>
  );
}
