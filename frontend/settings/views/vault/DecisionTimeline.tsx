// A replay's decisions in order; one entry at a time opens to show why, what it touched and what
// was turned down.
import { type CSSProperties, useState } from 'react';
import { theme } from '../../../shell/theme';
import { decisionTypeColor, decisionTypeLabel, type ReplayDecision } from './vaultFormat';

const badge = (color: string): CSSProperties => ({
  fontSize: 10,
  fontWeight: 600,
  padding: '1px 6px',
  borderRadius: 4,
  color,
  background: `${color}22`,
});

function timeOfDay(timestamp: string): string {
  const time = new Date(timestamp);
  return Number.isNaN(time.getTime()) ? '' : time.toLocaleTimeString();
}

function DecisionEntry({ decision, open, onToggle }: { decision: ReplayDecision; open: boolean; onToggle: () => void }) {
  const color = decisionTypeColor(decision.type);
  const files = Array.isArray(decision.affectedFiles) ? decision.affectedFiles : [];
  const alternatives = Array.isArray(decision.alternatives) ? decision.alternatives : [];
  return (
    <div
      data-testid="replay-decision"
      data-open={open ? 'true' : 'false'}
      onClick={onToggle}
      style={{
        borderLeft: `2px solid ${color}`,
        padding: '8px 12px',
        marginBottom: 6,
        background: open ? theme.surface : 'transparent',
        borderRadius: '0 6px 6px 0',
        cursor: 'pointer',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
        <span data-testid="decision-type" style={badge(color)}>
          {decisionTypeLabel(decision.type)}
        </span>
        <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim }}>{decision.id}</span>
        <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textFaint }}>{timeOfDay(decision.timestamp)}</span>
        {decision.flaggedAsDeviation === true && <span style={badge(theme.error)}>⚠ Out-of-scope</span>}
        {decision.securitySpecRef && <span style={badge(theme.warn)}>{decision.securitySpecRef}</span>}
      </div>
      <div style={{ fontSize: 13, color: theme.text, marginTop: 4 }}>{decision.decision}</div>
      {open && (
        <div data-testid="decision-details" style={{ marginTop: 8, fontSize: 12, color: theme.textMuted }}>
          <div>
            <strong style={{ color: theme.text }}>Rationale:</strong> {decision.rationale}
          </div>
          {files.length > 0 && (
            <div style={{ marginTop: 6 }}>
              <div>Affected files:</div>
              {files.map((file) => (
                <div key={file} style={{ fontFamily: theme.fontMono, fontSize: 11, color: '#f59e0b' }}>
                  {file}
                </div>
              ))}
            </div>
          )}
          {alternatives.length > 0 && (
            <div style={{ marginTop: 6 }}>
              <div>Alternatives considered:</div>
              {alternatives.map((alternative, index) => (
                <div
                  key={index}
                  style={{ marginTop: 4, padding: '4px 8px', border: `1px solid ${theme.border}`, borderRadius: 4 }}
                >
                  <span style={{ color: theme.text }}>{alternative.option}</span> -- {alternative.rejectedBecause}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function DecisionTimeline({ decisions }: { decisions: ReplayDecision[] }) {
  // Entries are told apart by position: two decisions of one replay may share an id.
  const [openIndex, setOpenIndex] = useState<number | null>(null);
  return (
    <div data-testid="decision-timeline">
      {decisions.map((decision, index) => (
        <DecisionEntry
          key={index}
          decision={decision}
          open={openIndex === index}
          onToggle={() => setOpenIndex((current) => (current === index ? null : index))}
        />
      ))}
    </div>
  );
}
