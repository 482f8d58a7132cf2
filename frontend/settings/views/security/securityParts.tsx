// What the security view and its panels draw alike: count cards, dots, badges and small buttons.
import type { CSSProperties } from 'react';
import { theme } from '../../../shell/theme';

export function SecurityCountCard({ value, label, color }: { value: number; label: string; color: string }) {
  return (
    <div
      data-testid={`security-count-${label.toLowerCase().replace(/\s+/g, '-')}`}
      style={{
        flex: 1,
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        borderRadius: 8,
        padding: '12px 16px',
        minWidth: 100,
      }}
    >
      <div style={{ fontSize: 26, fontWeight: 700, fontFamily: theme.fontMono, color }}>{value}</div>
      <div style={{ fontSize: 10, letterSpacing: 1, color: theme.textMuted, textTransform: 'uppercase', marginTop: 4 }}>
        {label}
      </div>
    </div>
  );
}

export function Dot({ color }: { color: string }) {
  return <span style={{ width: 8, height: 8, borderRadius: '50%', background: color, flexShrink: 0, display: 'inline-block' }} />;
}

export function Badge({ text, color }: { text: string; color: string }) {
  return (
    <span
      style={{
        fontSize: 9,
        fontWeight: 700,
        letterSpacing: 0.5,
        padding: '1px 6px',
        borderRadius: 4,
        color,
        background: `${color}22`,
        border: `1px solid ${color}55`,
        textTransform: 'uppercase',
      }}
    >
      {text}
    </span>
  );
}

export const rowStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  padding: '10px 12px',
  background: theme.surface,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  marginBottom: 6,
};

export const smallButton = (color: string = theme.textMuted): CSSProperties => ({
  background: 'none',
  border: `1px solid ${color === theme.textMuted ? theme.border : `${color}66`}`,
  borderRadius: 4,
  color,
  fontSize: 11,
  padding: '3px 10px',
  cursor: 'pointer',
});

export const sectionHeading: CSSProperties = {
  fontSize: 11,
  fontWeight: 600,
  letterSpacing: 1,
  textTransform: 'uppercase',
  color: theme.textMuted,
  margin: '18px 0 8px',
};

export const quietText: CSSProperties = { fontSize: 13, color: theme.textMuted, padding: '16px 0' };
