import type { CSSProperties } from 'react';
import { theme } from '../theme';

/** A borderless, transparent text button. */
export const quietButtonStyle: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: theme.textMuted,
  fontSize: 12,
  cursor: 'pointer',
};

/** A filled button in the accent colour. */
export const accentButtonStyle: CSSProperties = {
  background: theme.accent,
  color: theme.bg,
  fontSize: 12,
  fontWeight: 600,
  border: 'none',
  borderRadius: theme.radiusXs,
  cursor: 'pointer',
};
