// What the plans and papers lists draw alike: their status filter buttons and their empty state.
import type { CSSProperties, ReactNode } from 'react';
import { theme } from '../../shell/theme';

export const filterButton = (chosen: boolean): CSSProperties => ({
  background: chosen ? theme.accentDim : 'none',
  border: `1px solid ${chosen ? theme.accent : theme.border}`,
  color: chosen ? theme.accent : theme.textMuted,
  borderRadius: 6,
  padding: '4px 12px',
  fontSize: 12,
  cursor: 'pointer',
});

export function ListEmptyState({
  testId,
  mark,
  title,
  hint,
}: {
  testId: string;
  mark: string;
  title: string;
  hint: ReactNode;
}) {
  return (
    <div data-testid={testId} style={{ textAlign: 'center', padding: 40 }}>
      <div
        style={{
          width: 44,
          height: 44,
          margin: '0 auto',
          borderRadius: 12,
          background: `${theme.accent}15`,
          color: theme.accent,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontWeight: 700,
        }}
      >
        {mark}
      </div>
      <div style={{ fontSize: 14, color: theme.text, marginTop: 12 }}>{title}</div>
      <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>{hint}</div>
    </div>
  );
}
