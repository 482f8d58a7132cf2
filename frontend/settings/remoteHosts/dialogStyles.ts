import type { CSSProperties } from 'react';
import { theme } from '../../shell/theme';

/** The frame the remote-host dialogs share: a dark overlay and a panel centred on it. */
export const dialogStyles = {
  overlay: {
    position: 'fixed',
    inset: 0,
    zIndex: 1000,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0, 0, 0, 0.65)',
    outline: 'none',
  },
  panel: {
    boxSizing: 'border-box',
    width: 480,
    maxWidth: '92vw',
    maxHeight: '80vh',
    overflowY: 'auto',
    padding: 20,
    borderRadius: 12,
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    color: theme.text,
    fontFamily: theme.fontSans,
  },
  header: { display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 12, marginBottom: 14 },
  title: { margin: 0, fontSize: 15, fontWeight: 600 },
  subtitle: { marginTop: 4, fontSize: 12, color: theme.textMuted },
  close: {
    background: 'transparent',
    border: 'none',
    color: theme.textMuted,
    fontSize: 16,
    cursor: 'pointer',
    padding: 2,
    lineHeight: 1,
  },
} satisfies Record<string, CSSProperties>;

/** A small bordered button of the section's rows. */
export const rowButtonStyle: CSSProperties = {
  background: 'transparent',
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.text,
  fontSize: 11,
  padding: '4px 10px',
  cursor: 'pointer',
};
