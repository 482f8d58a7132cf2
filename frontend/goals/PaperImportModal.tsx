import { type CSSProperties, useEffect } from 'react';
import { theme } from '../shell/theme';

export interface PaperImportModalProps {
  open: boolean;
  onClose: () => void;
  /** Where the finished import's "View in Plans" and "View Floor" lead; those come with the import itself. */
  onNavigate?: (view: string) => void;
}

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 200,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.6)',
  },
  panel: {
    width: 480,
    maxWidth: '90vw',
    boxSizing: 'border-box',
    padding: 28,
    display: 'flex',
    flexDirection: 'column',
    gap: 14,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 12,
    color: theme.text,
    fontFamily: theme.fontSans,
  },
  title: { margin: 0, fontSize: 18, fontWeight: 600 },
  note: { margin: 0, fontSize: 13, color: theme.textMuted },
  close: {
    alignSelf: 'flex-end',
    padding: '6px 14px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: 'transparent',
    color: theme.text,
    fontSize: 12,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

/** The research-paper import dialog; until the import is built it says so and closes again. */
export default function PaperImportModal({ open, onClose }: PaperImportModalProps) {
  useEffect(() => {
    if (!open) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', closeOnEscape, true);
    return () => window.removeEventListener('keydown', closeOnEscape, true);
  }, [open, onClose]);

  if (!open) return null;
  return (
    <div style={styles.backdrop} data-modal-open="" onClick={onClose}>
      <section
        style={styles.panel}
        role="dialog"
        aria-label="Import Research Paper"
        data-testid="paper-import-modal"
        onClick={(event) => event.stopPropagation()}
      >
        <h2 style={styles.title}>Import Research Paper</h2>
        <p style={styles.note}>Importing papers is not built yet; it comes in a later version of Kestrune.</p>
        <button type="button" style={styles.close} onClick={onClose}>
          Close
        </button>
      </section>
    </div>
  );
}
