// The pieces of the papers view: badges, the list's card, the detail's sections and its action
// buttons.
import { type CSSProperties, type ReactNode, useState } from 'react';
import { theme } from '../../../shell/theme';
import {
  complexityColor,
  formatPaperAge,
  type Paper,
  paperStatusColor,
  paperStatusLabel,
  parsePaperContributions,
  sourceTypeLabel,
} from './paperFormat';

const badgeStyle = (color: string): CSSProperties => ({
  fontSize: 9,
  fontWeight: 600,
  letterSpacing: 0.5,
  padding: '2px 6px',
  borderRadius: 4,
  color,
  background: `${color}22`,
  textTransform: 'uppercase',
  whiteSpace: 'nowrap',
});

export function PaperStatusBadge({ status }: { status: string }) {
  return (
    <span data-testid="paper-status" style={badgeStyle(paperStatusColor(status))}>
      {paperStatusLabel(status)}
    </span>
  );
}

export function SourceTypeBadge({ type }: { type: string }) {
  return <span style={badgeStyle(theme.textMuted)}>{sourceTypeLabel(type)}</span>;
}

export function ComplexityBadge({ complexity }: { complexity: string }) {
  return <span style={badgeStyle(complexityColor(complexity))}>{complexity.toUpperCase()}</span>;
}

export function PaperCard({ paper, onOpen }: { paper: Paper; onOpen: () => void }) {
  const [hovered, setHovered] = useState(false);
  const contributions = parsePaperContributions(paper).length;
  return (
    <div
      data-testid="paper-card"
      onClick={onOpen}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        background: theme.surface,
        border: `1px solid ${hovered ? theme.accent : theme.border}`,
        borderRadius: 8,
        padding: 14,
        marginBottom: 10,
        cursor: 'pointer',
      }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, alignItems: 'flex-start' }}>
        <span data-testid="paper-card-title" style={{ fontSize: 14, fontWeight: 600, color: theme.text }}>
          {paper.title || 'Untitled paper'}
        </span>
        <span style={{ display: 'flex', gap: 4 }}>
          <SourceTypeBadge type={paper.source_type} />
          <PaperStatusBadge status={paper.status} />
        </span>
      </div>
      {paper.authors && <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>{paper.authors}</div>}
      {paper.abstract && (
        <div
          style={{
            fontSize: 12,
            color: theme.textMuted,
            marginTop: 6,
            display: '-webkit-box',
            WebkitLineClamp: 2,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
          }}
        >
          {paper.abstract}
        </div>
      )}
      <div style={{ display: 'flex', gap: 12, fontSize: 11, color: theme.textDim, marginTop: 8 }}>
        <span>{formatPaperAge(paper.created_at)}</span>
        {contributions > 0 && (
          <span data-testid="paper-card-contributions">
            {contributions} {contributions === 1 ? 'contribution' : 'contributions'}
          </span>
        )}
        {(paper.status === 'implementing' || paper.status === 'done') && <span style={{ color: theme.claude }}>goals linked</span>}
      </div>
    </div>
  );
}

export function PaperDetailSection({ title, open: openAtFirst, children }: { title: string; open: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(openAtFirst);
  return (
    <section data-testid="paper-section" style={{ border: `1px solid ${theme.border}`, borderRadius: 8, marginBottom: 12 }}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
        style={{
          width: '100%',
          display: 'flex',
          justifyContent: 'space-between',
          background: theme.surface,
          border: 'none',
          borderRadius: 8,
          padding: '10px 14px',
          color: theme.text,
          fontSize: 13,
          fontWeight: 600,
          cursor: 'pointer',
        }}
      >
        <span>{title}</span>
        <span style={{ color: theme.textMuted }}>{open ? '▲' : '▼'}</span>
      </button>
      {open && <div style={{ padding: '10px 14px' }}>{children}</div>}
    </section>
  );
}

const actionKinds: Readonly<Record<'primary' | 'secondary' | 'danger', CSSProperties>> = {
  primary: { background: theme.accent, color: '#000', border: `1px solid ${theme.accent}` },
  secondary: { background: 'none', color: theme.textMuted, border: `1px solid ${theme.border}` },
  danger: { background: 'none', color: theme.error, border: `1px solid ${theme.error}` },
};

export interface PaperActionButtonProps {
  label: string;
  kind: 'primary' | 'secondary' | 'danger';
  working: boolean;
  onClick: () => void;
}

export function PaperActionButton({ label, kind, working, onClick }: PaperActionButtonProps) {
  return (
    <button
      type="button"
      disabled={working}
      onClick={onClick}
      style={{
        ...actionKinds[kind],
        borderRadius: 6,
        padding: '6px 14px',
        fontSize: 12,
        fontWeight: 600,
        cursor: working ? 'default' : 'pointer',
        opacity: working ? 0.5 : 1,
        pointerEvents: working ? 'none' : 'auto',
      }}
    >
      {working ? 'Working...' : label}
    </button>
  );
}
