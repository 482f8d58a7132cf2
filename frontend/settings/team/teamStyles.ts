import type { CSSProperties } from 'react';
import { theme } from '../../shell/theme';

/** The headings of the team blocks. */
export const teamHeadingStyle: CSSProperties = {
  margin: '0 0 8px',
  fontSize: 10,
  fontWeight: 600,
  color: theme.textMuted,
  textTransform: 'uppercase',
  letterSpacing: '0.06em',
};

/** The team blocks' fields. */
export const teamFieldStyle: CSSProperties = {
  boxSizing: 'border-box',
  padding: '6px 10px',
  background: theme.bg,
  color: theme.text,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  fontSize: 12,
  fontFamily: 'inherit',
  outline: 'none',
};

/** A 36 by 20 switch whose fill and knob follow `on`. */
export function teamSwitchStyles(on: boolean, disabled: boolean): { track: CSSProperties; knob: CSSProperties } {
  return {
    track: {
      position: 'relative',
      flexShrink: 0,
      width: 36,
      height: 20,
      minWidth: 36,
      minHeight: 20,
      padding: 0,
      border: 'none',
      borderRadius: 10,
      background: on ? theme.accent : theme.border,
      transition: 'background 150ms',
      cursor: disabled ? 'not-allowed' : 'pointer',
      opacity: disabled ? 0.5 : 1,
    },
    knob: {
      position: 'absolute',
      top: 3,
      left: on ? 19 : 3,
      width: 14,
      height: 14,
      borderRadius: '50%',
      background: '#FFFFFF',
      transition: 'left 150ms',
    },
  };
}
