import { type CSSProperties, type ReactNode, useEffect } from 'react';
import { theme } from './theme';

const styles = {
  root: {
    minHeight: '100%',
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 16,
    padding: 32,
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
    textAlign: 'center',
  },
  title: { margin: 0, fontSize: 28, fontWeight: 600 },
  note: { margin: 0, fontSize: 14, color: theme.textMuted, maxWidth: 440 },
} satisfies Record<string, CSSProperties>;

/** What a view shows until it is built: its name and that it comes later. */
export function ViewPlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section style={styles.root} data-testid="view-placeholder" aria-label={title}>
      <h1 style={styles.title}>{title}</h1>
      <p style={styles.note}>This view is not built yet; it comes in a later version of Kestrune.</p>
      {children}
    </section>
  );
}

const dialogStyles = {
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

interface DialogPlaceholderProps {
  title: string;
  onClose: () => void;
  /** Takes Escape before the page's own shortcuts see it, for dialogs that close on it themselves. */
  closesOnEscape?: boolean;
  testId?: string;
}

/** What a dialog shows until it is built: its name, that it comes later, and a way out. */
export function DialogPlaceholder({
  title,
  onClose,
  closesOnEscape = false,
  testId = 'dialog-placeholder',
}: DialogPlaceholderProps) {
  useEffect(() => {
    if (!closesOnEscape) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', closeOnEscape, true);
    return () => window.removeEventListener('keydown', closeOnEscape, true);
  }, [closesOnEscape, onClose]);

  return (
    <div style={dialogStyles.backdrop} data-modal-open="" onClick={onClose}>
      <section
        style={dialogStyles.panel}
        role="dialog"
        aria-label={title}
        data-testid={testId}
        onClick={(event) => event.stopPropagation()}
      >
        <h2 style={dialogStyles.title}>{title}</h2>
        <p style={dialogStyles.note}>This dialog is not built yet; it comes in a later version of Kestrune.</p>
        <button type="button" style={dialogStyles.close} onClick={onClose}>
          Close
        </button>
      </section>
    </div>
  );
}
