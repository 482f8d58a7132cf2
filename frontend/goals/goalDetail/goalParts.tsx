// The small pieces the goal page's tabs share: section labels, status badges, stat tiles, timeline
// rows and a description shown as paragraphs.
import type { ReactNode } from 'react';
import { theme } from '../../shell/theme';
import { statusColor } from './goalStatusColors';

export function GoalSectionLabel({ children }: { children: ReactNode }) {
  return (
    <div
      style={{
        fontSize: 10,
        fontWeight: 600,
        color: theme.textDim,
        textTransform: 'uppercase',
        letterSpacing: '0.05em',
        marginBottom: 8,
      }}
    >
      {children}
    </div>
  );
}

export function GoalStatusBadge({ status }: { status: string }) {
  const color = statusColor(status, 'badge');
  return (
    <span
      data-testid="goal-status-badge"
      style={{
        fontSize: 9,
        fontWeight: 600,
        letterSpacing: '0.03em',
        textTransform: 'uppercase',
        color,
        background: `${color}12`,
        border: `1px solid ${color}20`,
        borderRadius: 4,
        padding: '2px 6px',
        whiteSpace: 'nowrap',
      }}
    >
      {status.replaceAll('_', ' ')}
    </span>
  );
}

export interface GoalStatTileProps {
  label: string;
  value: string;
  sub: string;
  color: string;
}

export function GoalStatTile({ label, value, sub, color }: GoalStatTileProps) {
  return (
    <div
      data-testid="goal-stat-tile"
      style={{ background: theme.surface, border: `1px solid ${theme.border}`, borderRadius: 10, padding: '12px 14px' }}
    >
      <div style={{ fontSize: 10, fontWeight: 600, color: theme.textDim, textTransform: 'uppercase', letterSpacing: '0.04em' }}>
        {label}
      </div>
      <div
        data-testid="goal-stat-value"
        style={{ fontSize: 20, fontWeight: 600, fontFamily: theme.fontMono, color, letterSpacing: '-0.02em', margin: '4px 0' }}
      >
        {value}
      </div>
      <div style={{ fontSize: 11, color: theme.textDim }}>{sub}</div>
    </div>
  );
}

/** Two-digit hour and minute in the local time; empty for a missing or unreadable time. */
export function shortTime(iso: string): string {
  const date = new Date(iso);
  if (iso === '' || Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export interface GoalTimelineRowProps {
  label: string;
  time: string;
  color: string;
  sub?: string;
}

export function GoalTimelineRow({ label, time, color, sub }: GoalTimelineRowProps) {
  return (
    <div data-testid="goal-timeline-row" style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', paddingTop: 4 }}>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: color }} />
        <span style={{ width: 1, height: 20, background: theme.border }} />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 12, color: theme.textMuted }}>{label}</div>
        {sub && <div style={{ fontSize: 11, color: theme.textDim }}>{sub}</div>}
      </div>
      {time !== '' && (
        <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textFaint }}>{shortTime(time)}</span>
      )}
    </div>
  );
}

export const paragraphLimit = 500;

export function GoalParagraphs({ text }: { text: string }) {
  return (
    <div style={{ fontSize: 12, lineHeight: 1.6, fontFamily: theme.fontSans }}>
      {text.split('\n\n').map((raw, position) => {
        const piece = raw.trim();
        if (piece === '') return null;
        const gap = position > 0 ? 8 : 0;
        const [first = '', ...rest] = piece.split('\n');
        if (first.endsWith('?') && rest.length > 0) {
          return (
            <div key={position} data-testid="goal-question" style={{ marginTop: gap }}>
              <div style={{ fontSize: 11, fontWeight: 500, color: theme.textDim }}>{first}</div>
              <div style={{ color: theme.textMuted, paddingLeft: 10, borderLeft: `2px solid ${theme.accent}30` }}>
                {rest.join('\n')}
              </div>
            </div>
          );
        }
        const shown = piece.length > paragraphLimit ? `${piece.slice(0, paragraphLimit)}...` : piece;
        return (
          <p
            key={position}
            data-testid="goal-paragraph"
            style={{
              margin: `${gap}px 0 0`,
              color: position === 0 ? theme.textMuted : theme.textDim,
              fontWeight: position === 0 ? 500 : 400,
            }}
          >
            {shown}
          </p>
        );
      })}
    </div>
  );
}
