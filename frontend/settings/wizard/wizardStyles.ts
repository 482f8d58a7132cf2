// The looks the wizard's steps share: headings, buttons, the icon tile and the button rows.
import type { CSSProperties } from 'react';
import { theme } from '../../shell/theme';

export const wizardEase = 'cubic-bezier(0.16,1,0.3,1)';

/** A field whose border stays in the accent colour while it has the focus. */
export const accentWhileFocusedClass = 'kestrune-wizard-accent-focus';

// The page's own rule mutes every focused field's border; these fields keep their accent.
export const wizardFieldCss = `
[data-testid='setup-wizard'] .kestrune-wizard-card input.${accentWhileFocusedClass}:focus-visible {
  border-color: ${theme.accent} !important;
}
`;

const button: CSSProperties = {
  minHeight: 40,
  padding: '0 20px',
  borderRadius: 20,
  fontFamily: theme.fontSans,
  fontSize: 14,
  fontWeight: 600,
  cursor: 'pointer',
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 8,
};

export const wizardStyles = {
  heading: { margin: 0, fontSize: 22, fontWeight: 700, textAlign: 'center', color: theme.text },
  subtitle: { margin: '8px 0 0', fontSize: 13, lineHeight: 1.5, textAlign: 'center', color: theme.textMuted },
  primary: { ...button, border: 'none', background: theme.accent, color: '#000000' },
  secondary: { ...button, border: `1px solid ${theme.border}`, background: theme.surface, color: theme.text },
  small: { minHeight: 32, padding: '0 14px', fontSize: 12 },
  wide: { width: '100%' },
  disabled: { opacity: 0.5, cursor: 'default' },
  iconTile: {
    width: 48,
    height: 48,
    margin: '0 auto 16px',
    borderRadius: 12,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: `${theme.accent}15`,
    border: `1px solid ${theme.accent}30`,
    color: theme.accent,
  },
  // "Back" takes a third of the row, the way on two thirds.
  buttonRow: { display: 'flex', gap: 8, marginTop: 24 },
  backButton: { flex: 1 },
  forwardButton: { flex: 2 },
  textButton: {
    padding: 0,
    border: 'none',
    background: 'transparent',
    color: theme.textMuted,
    fontFamily: theme.fontSans,
    fontSize: 12,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

/** `style` as it looks while disabled, when it is. */
export function enabledLook(style: CSSProperties, enabled: boolean): CSSProperties {
  return enabled ? style : { ...style, ...wizardStyles.disabled };
}
