// The paper import dialog's look.
import type { CSSProperties, FocusEvent, MouseEvent } from 'react';
import { theme } from '../../shell/theme';

export const primaryButton: CSSProperties = {
  padding: '8px 16px',
  background: theme.accent,
  color: '#000',
  border: 'none',
  borderRadius: 8,
  fontSize: 13,
  fontWeight: 600,
  cursor: 'pointer',
};

export const secondaryButton: CSSProperties = {
  padding: '7px 14px',
  background: 'transparent',
  color: theme.textDim,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  fontSize: 12,
  cursor: 'pointer',
  transition: 'border-color 0.15s, color 0.15s',
};

/** Pointer handlers that draw a secondary button as hovered. */
export const secondaryHover = {
  onMouseEnter: (event: MouseEvent<HTMLButtonElement>) => {
    event.currentTarget.style.borderColor = theme.borderHover;
    event.currentTarget.style.color = theme.text;
  },
  onMouseLeave: (event: MouseEvent<HTMLButtonElement>) => {
    event.currentTarget.style.borderColor = theme.border;
    event.currentTarget.style.color = theme.textDim;
  },
};

/** Focus handlers that turn a field's border to the accent while it has the focus. */
export const fieldFocus = {
  onFocus: (event: FocusEvent<HTMLElement>) => {
    event.currentTarget.style.borderColor = theme.accent;
  },
  onBlur: (event: FocusEvent<HTMLElement>) => {
    event.currentTarget.style.borderColor = theme.border;
  },
};

const field: CSSProperties = {
  width: '100%',
  padding: '9px 12px',
  background: 'rgba(255,255,255,0.03)',
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  color: theme.text,
  fontSize: 13,
  fontFamily: theme.fontSans,
  outline: 'none',
  boxSizing: 'border-box',
  appearance: 'none',
};

const tab: CSSProperties = {
  padding: '5px 12px',
  fontSize: 12,
  borderRadius: 6,
  cursor: 'pointer',
  background: 'transparent',
  border: `1px solid ${theme.border}`,
  color: theme.textMuted,
};

export const paperStyles = {
  overlay: {
    position: 'fixed',
    inset: 0,
    zIndex: 200,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'rgba(0,0,0,0.6)',
    backdropFilter: 'blur(24px) saturate(1.2)',
    animation: 'fadeIn 150ms ease-out',
  },
  panel: {
    width: 520,
    maxWidth: '100%',
    maxHeight: '82vh',
    display: 'flex',
    flexDirection: 'column',
    background: 'rgba(20, 20, 22, 0.97)',
    backdropFilter: 'blur(24px)',
    border: '1px solid rgba(255,255,255,0.08)',
    borderRadius: 14,
    boxShadow: '0 24px 80px rgba(0,0,0,0.6)',
    animation: 'modalIn 200ms cubic-bezier(0.16, 1, 0.3, 1)',
    color: theme.text,
    fontFamily: theme.fontSans,
    overflow: 'hidden',
  },
  header: {
    display: 'flex',
    alignItems: 'flex-start',
    justifyContent: 'space-between',
    padding: '18px 20px 12px',
  },
  close: {
    background: 'transparent',
    border: 'none',
    fontSize: 18,
    lineHeight: 1,
    cursor: 'pointer',
    padding: 2,
  },
  indicator: { display: 'flex', alignItems: 'center', padding: '4px 20px 14px' },
  indicatorLine: { flex: 1, height: 1, margin: '0 10px', transition: 'background 200ms' },
  indicatorStep: { display: 'flex', alignItems: 'center', gap: 6 },
  indicatorCircle: {
    width: 20,
    height: 20,
    borderRadius: '50%',
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    fontSize: 10,
    boxSizing: 'border-box',
    transition: 'all 200ms',
  },
  indicatorLabel: { fontSize: 11, transition: 'color 200ms' },
  body: { padding: '20px 20px 32px', overflowY: 'auto' },
  error: {
    fontSize: 12,
    color: theme.error,
    background: `${theme.error}10`,
    border: `1px solid ${theme.error}30`,
    borderRadius: 8,
    padding: '8px 12px',
    marginBottom: 14,
  },
  sectionLabel: {
    fontSize: 10,
    fontWeight: 600,
    color: theme.textDim,
    letterSpacing: '0.08em',
    textTransform: 'uppercase',
    marginBottom: 8,
  },
  field,
  textArea: { ...field, minHeight: 120, resize: 'vertical' },
  tab,
  tabChosen: {
    ...tab,
    background: 'rgba(255,255,255,0.06)',
    border: `1px solid ${theme.borderHover}`,
    color: theme.text,
    fontWeight: 600,
  },
  hint: { fontSize: 11, color: theme.textDim, marginTop: 6 },
  buttons: { display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8, marginTop: 20 },
  card: {
    padding: '12px 14px',
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    background: 'rgba(255,255,255,0.02)',
    fontSize: 12,
  },
  cardDetail: { fontSize: 11, color: theme.textMuted, marginTop: 3 },
  abstract: {
    fontSize: 12,
    color: theme.textDim,
    marginTop: 8,
    maxHeight: 120,
    overflow: 'hidden',
    maskImage: 'linear-gradient(to bottom, black 70%, transparent)',
    WebkitMaskImage: 'linear-gradient(to bottom, black 70%, transparent)',
  },
  note: { fontSize: 12, color: theme.textMuted, marginTop: 14, lineHeight: 1.5 },
  badge: { fontSize: 9, fontWeight: 600, padding: '2px 6px', borderRadius: 4, letterSpacing: '0.05em' },
  list: { display: 'flex', flexDirection: 'column', gap: 6 },
  stepRow: {
    display: 'flex',
    alignItems: 'flex-start',
    gap: 10,
    padding: '10px 12px',
    borderRadius: 8,
    cursor: 'pointer',
  },
  checkBox: {
    width: 16,
    height: 16,
    flexShrink: 0,
    borderRadius: 4,
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    color: '#000',
    fontSize: 11,
    marginTop: 1,
    boxSizing: 'border-box',
  },
  progress: {
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    gap: 10,
    padding: '24px 0',
    textAlign: 'center',
  },
  progressDetail: { fontSize: 12, color: theme.textMuted, maxWidth: 340 },
  spinner: {
    width: 14,
    height: 14,
    borderRadius: '50%',
    border: `2px solid ${theme.border}`,
    borderTopColor: theme.accent,
    animation: 'spin 600ms linear infinite',
  },
  titleLine: {
    maxWidth: '100%',
    padding: '6px 10px',
    borderRadius: 6,
    border: `1px solid ${theme.border}`,
    fontSize: 12,
    color: theme.textDim,
    whiteSpace: 'nowrap',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    boxSizing: 'border-box',
  },
  result: {
    padding: '18px 16px',
    borderRadius: 10,
    background: `${theme.success}08`,
    border: `1px solid ${theme.success}25`,
    textAlign: 'center',
  },
} satisfies Record<string, CSSProperties>;
