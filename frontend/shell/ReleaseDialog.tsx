// The frame that What's new and the changelog share: a dimmed backdrop over the whole window and a
// centred panel with a header, a scrolling body and an optional footer.
import { type CSSProperties, type ReactNode, useEffect, useRef } from 'react';
import { theme } from './theme';
import { ModalFrame } from './ui/ModalFrame';

const styles = {
  backdrop: {
    position: 'fixed',
    inset: 0,
    zIndex: 1000,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: 24,
    background: 'rgba(0, 0, 0, 0.55)',
  },
  panel: {
    width: '100%',
    maxWidth: 720,
    maxHeight: '85vh',
    display: 'flex',
    flexDirection: 'column',
    overflow: 'hidden',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 12,
    boxShadow: '0 24px 64px rgba(0, 0, 0, 0.5)',
    color: theme.text,
    fontFamily: theme.fontSans,
  },
  header: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '14px 20px',
    borderBottom: `1px solid ${theme.border}`,
  },
  title: { margin: 0, fontSize: 15, fontWeight: 600, color: theme.text },
  close: {
    marginLeft: 'auto',
    padding: '0 6px',
    background: 'transparent',
    border: 'none',
    borderRadius: theme.radiusXs,
    color: theme.textMuted,
    fontSize: 20,
    lineHeight: 1,
    cursor: 'pointer',
  },
  body: { flex: 1, minHeight: 0, overflowY: 'auto', padding: '12px 20px 20px' },
  footer: {
    display: 'flex',
    justifyContent: 'flex-end',
    gap: 8,
    padding: '12px 20px',
    borderTop: `1px solid ${theme.border}`,
  },
} satisfies Record<string, CSSProperties>;

/** The small "PREVIEW" mark of the preview channel. */
export const previewBadgeStyle: CSSProperties = {
  padding: '2px 6px',
  border: `1px solid ${theme.accent}40`,
  borderRadius: theme.radiusXs,
  background: `${theme.accent}1F`,
  color: theme.accent,
  fontSize: 9,
  fontWeight: 700,
  letterSpacing: '0.08em',
};

/** Muted text in a dialog's body. */
export const dialogNoteStyle: CSSProperties = { margin: '8px 0', fontSize: 13, color: theme.textMuted };

export interface ReleaseDialogProps {
  title: string;
  titleId: string;
  testId: string;
  closeTestId: string;
  /** Drawn in the header between the title and the close button. */
  headerContent?: ReactNode;
  footer?: ReactNode;
  /** A dialog opened over this one; a click on its backdrop reaches this backdrop too. */
  overlay?: ReactNode;
  /** The close button takes the focus when the dialog opens and whenever this changes. */
  focusKey?: string;
  onClose: () => void;
  children: ReactNode;
}

export function ReleaseDialog({
  title,
  titleId,
  testId,
  closeTestId,
  headerContent,
  footer,
  overlay,
  focusKey,
  onClose,
  children,
}: ReleaseDialogProps) {
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    closeButton.current?.focus();
  }, [focusKey]);

  // Listened to on the document and stopped there, so the frame's own Escape handling on the
  // window (closing the palette, leaving the 3-D floor) does not act on the same key press. A
  // dialog opened over this one hears the same press on the document and closes as well.
  useEffect(() => {
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [onClose]);

  return (
    <ModalFrame
      backdropStyle={styles.backdrop}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelElement="section"
      panelStyle={styles.panel}
      panel={{ role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId, 'data-testid': testId }}
      besidePanel={overlay}
    >
      <header style={styles.header}>
        <h2 id={titleId} style={styles.title}>
          {title}
        </h2>
        {headerContent}
        <button
          ref={closeButton}
          type="button"
          style={styles.close}
          aria-label="Close"
          data-testid={closeTestId}
          onClick={onClose}
        >
          ×
        </button>
      </header>
      <div style={styles.body}>{children}</div>
      {footer ? <footer style={styles.footer}>{footer}</footer> : null}
    </ModalFrame>
  );
}
