// The board's header pieces: its figures, the adapter pills, the finished switch and the layout
// toggle; and what the Timeline shows when there is no task.
import { useState } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import type { BoardStats } from './boardList';
import { capitalised, formatTaskTokens, reassignAdapters } from './taskFormats';

export function TaskBoardStats({ stats }: { stats: BoardStats }) {
  const figures = [
    { label: 'Active', value: String(stats.active), color: theme.running },
    { label: 'Review', value: String(stats.review), color: theme.warn },
    { label: 'Complete', value: String(stats.complete), color: theme.success },
    { label: 'Failed', value: String(stats.failed), color: theme.error },
    { label: 'Tokens', value: formatTaskTokens(stats.tokens), color: theme.textMuted },
  ];
  return (
    <div data-testid="task-board-stats" style={{ display: 'flex', gap: 18, alignItems: 'baseline' }}>
      {figures.map((figure) => (
        <span key={figure.label} data-testid={`task-stat-${figure.label.toLowerCase()}`} style={{ display: 'inline-flex', gap: 5, alignItems: 'baseline' }}>
          <span style={{ fontFamily: theme.fontMono, fontSize: 18, fontWeight: 700, color: figure.color }}>{figure.value}</span>
          <span style={{ fontSize: 10, color: theme.textDim }}>{figure.label}</span>
        </span>
      ))}
    </div>
  );
}

function FilterPill({ label, color, active, dot, onPress }: { label: string; color: string; active: boolean; dot: boolean; onPress: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onPress}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        padding: '4px 10px',
        borderRadius: 999,
        fontSize: 11,
        cursor: 'pointer',
        background: active ? `${color}18` : 'transparent',
        border: `1px solid ${active ? `${color}30` : hovered ? theme.borderHover : theme.border}`,
        color: active ? color : theme.textDim,
      }}
    >
      {dot && <span style={{ width: 6, height: 6, borderRadius: '50%', background: color, opacity: active ? 1 : 0.5 }} />}
      {label}
    </button>
  );
}

export function TaskAdapterFilter({ filter, onChange }: { filter: string | null; onChange: (filter: string | null) => void }) {
  return (
    <div data-testid="task-adapter-filter" style={{ display: 'flex', gap: 6 }}>
      <FilterPill label="All" color={theme.textMuted} active={filter === null} dot={false} onPress={() => onChange(null)} />
      {reassignAdapters.map((adapter) => (
        <FilterPill
          key={adapter}
          label={capitalised(adapter)}
          color={adapterColor(adapter)}
          active={filter === adapter}
          dot
          onPress={() => onChange(filter === adapter ? null : adapter)}
        />
      ))}
    </div>
  );
}

export function FinishedSwitch({ on, count, onToggle }: { on: boolean; count: number; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onToggle}
      style={{
        padding: '4px 10px',
        borderRadius: 6,
        fontSize: 11,
        cursor: 'pointer',
        background: on ? `${theme.textDim}15` : 'transparent',
        border: `1px solid ${on ? `${theme.textDim}30` : theme.border}`,
        color: on ? theme.text : theme.textDim,
      }}
    >
      {`${on ? 'Hide' : 'Show'} archived (${count})`}
    </button>
  );
}

export type TaskLayout = 'timeline' | 'board';

export function TaskLayoutToggle({ layout, onChange }: { layout: TaskLayout; onChange: (layout: TaskLayout) => void }) {
  const segments: Array<[TaskLayout, string]> = [
    ['timeline', 'Timeline'],
    ['board', 'Board'],
  ];
  return (
    <div style={{ display: 'flex', padding: 2, borderRadius: 8, border: `1px solid ${theme.border}` }}>
      {segments.map(([key, label]) => (
        <button
          key={key}
          type="button"
          aria-pressed={layout === key}
          onClick={() => onChange(key)}
          style={{
            padding: '4px 12px',
            borderRadius: 6,
            border: 'none',
            fontSize: 11,
            cursor: 'pointer',
            background: layout === key ? theme.surface : 'transparent',
            color: layout === key ? theme.text : theme.textDim,
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function TaskBoardEmptyState() {
  return (
    <div data-testid="task-board-empty" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, padding: '80px 0' }}>
      <div
        style={{
          width: 56,
          height: 56,
          borderRadius: 14,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: theme.accentDim,
          border: `1px solid ${theme.accent}20`,
        }}
      >
        <svg width="22" height="22" viewBox="0 0 22 22" fill="none" stroke={theme.accent} strokeWidth="1.6" aria-hidden="true">
          <rect x="2" y="2" width="18" height="18" rx="3" />
          <line x1="2" y1="11" x2="20" y2="11" />
          <line x1="11" y1="2" x2="11" y2="20" />
        </svg>
      </div>
      <div style={{ fontSize: 14, fontWeight: 600, color: theme.text }}>No tasks yet</div>
      <div style={{ maxWidth: 320, textAlign: 'center', fontSize: 12, color: theme.textMuted }}>
        Create a goal to generate specs and implementation tasks. Tasks will appear here as agents begin working.
      </div>
    </div>
  );
}

export function Divider() {
  return <span style={{ width: 1, height: 18, background: theme.border }} />;
}
