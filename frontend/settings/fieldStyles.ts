import type { CSSProperties } from 'react';
import { theme } from '../shell/theme';

/** The label above a settings field. */
export const fieldLabelStyle: CSSProperties = {
  display: 'block',
  marginBottom: 6,
  fontSize: 10,
  fontWeight: 600,
  color: theme.textMuted,
  textTransform: 'uppercase',
  letterSpacing: '0.05em',
};

/** A settings text field. */
export const fieldInputStyle: CSSProperties = {
  boxSizing: 'border-box',
  width: '100%',
  minHeight: 40,
  padding: '8px 12px',
  background: theme.bg,
  color: theme.text,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  fontSize: 12,
  fontFamily: 'inherit',
  outline: 'none',
};

/** A settings select: a field as wide as its choices. */
export const fieldSelectStyle: CSSProperties = { ...fieldInputStyle, width: 'auto', minWidth: 120, cursor: 'pointer' };
