// Display pieces the observatory's three tabs share.
import type { ReactNode } from 'react';
import { theme } from '../../../shell/theme';
import { barPercent, barValueText } from './ledgerFormat';

export function LedgerStatCard({
  label,
  value,
  accent,
  sub,
  testId,
}: {
  label: string;
  value: string;
  accent?: string;
  sub?: string;
  testId?: string;
}) {
  return (
    <div
      data-testid={testId}
      style={{
        flex: '1 1 140px',
        minWidth: 140,
        padding: '12px 14px',
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        borderRadius: 8,
      }}
    >
      <div style={{ fontSize: 11, color: theme.textMuted }}>{label}</div>
      <div
        data-testid={testId ? `${testId}-value` : undefined}
        style={{ fontFamily: theme.fontMono, fontSize: 22, fontWeight: 600, color: accent ?? theme.text, marginTop: 4 }}
      >
        {value}
      </div>
      {sub !== undefined && <div style={{ fontSize: 11, color: theme.textDim, marginTop: 2 }}>{sub}</div>}
    </div>
  );
}

export function LedgerBar({
  label,
  value,
  max,
  color,
  sub,
}: {
  label: string;
  value: number;
  max: number;
  color: string;
  sub?: string;
}) {
  return (
    <div style={{ marginBottom: 10 }} data-testid="ledger-bar">
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, marginBottom: 4 }}>
        <span style={{ color: theme.text }}>{label}</span>
        <span style={{ color: theme.textMuted, fontFamily: theme.fontMono }}>{sub ?? barValueText(value)}</span>
      </div>
      <div style={{ height: 6, background: theme.bgSubtle, borderRadius: 3, overflow: 'hidden' }}>
        <div
          data-testid="ledger-bar-fill"
          style={{
            height: '100%',
            width: `${barPercent(value, max)}%`,
            background: color,
            boxShadow: `0 0 6px ${color}80`,
            transition: 'width 0.5s',
          }}
        />
      </div>
    </div>
  );
}

export function LedgerSection({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <section
      style={{
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        borderRadius: 8,
        padding: 16,
        marginBottom: 16,
      }}
    >
      <h3 style={{ margin: '0 0 12px', fontSize: 14, fontWeight: 600, color: theme.text }}>{title}</h3>
      {children}
    </section>
  );
}

const shimmerKeyframes = '@keyframes ledger-shimmer { from { background-position: -200px 0 } to { background-position: 200px 0 } }';

export function LedgerSkeleton() {
  return (
    <div data-testid="ledger-skeleton">
      <style>{shimmerKeyframes}</style>
      {[0.8, 0.6, 0.4].map((opacity) => (
        <div
          key={opacity}
          style={{
            height: 32,
            marginBottom: 8,
            borderRadius: 4,
            opacity,
            background: `linear-gradient(90deg, ${theme.bgSubtle} 0%, ${theme.border} 50%, ${theme.bgSubtle} 100%)`,
            backgroundSize: '400px 100%',
            animation: 'ledger-shimmer 1.5s linear infinite',
          }}
        />
      ))}
    </div>
  );
}

/** A dashed box for an empty state. */
export function LedgerEmptyBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div
      data-testid={testId}
      style={{
        border: `1px dashed ${theme.border}`,
        borderRadius: 8,
        padding: 20,
        textAlign: 'center',
        fontSize: 12,
        color: theme.textMuted,
      }}
    >
      {children}
    </div>
  );
}

export const ledgerEmptyText = { fontSize: 12, color: theme.textMuted } as const;
export const ledgerHeading = {
  fontFamily: theme.fontMono,
  fontSize: 10,
  letterSpacing: 1,
  textTransform: 'uppercase',
  color: theme.textMuted,
  margin: '12px 0 6px',
} as const;
