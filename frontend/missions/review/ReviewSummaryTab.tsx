// The tab the workspace opens on: the quality gates, what changed, six overview figures and the
// changed files grouped by risk.
import type { CSSProperties } from 'react';
import { MarkdownView } from '../../shell/ui/MarkdownView';
import type { JsonRecord } from '../../shell/records/fields';
import type { ReviewQueueItem, RiskEntry } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import type { VerifyReport } from '../PipelineStatus';
import { headingStyle, QualityGateSummary } from './QualityGateSummary';
import type { ReviewAnalysis } from './reviewRecords';
import { riskColors, riskGroups } from './reviewRules';

const specExcerptLength = 800;

const boxStyle: CSSProperties = {
  background: theme.bgSubtle,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  padding: '10px 12px',
  fontSize: 12,
  color: theme.textMuted,
};

const shown = (value: unknown): string | undefined =>
  typeof value === 'string' || typeof value === 'number' ? String(value) : undefined;

/** The tokens of a summary in thousands, a half rounded up. */
export function tokensText(tokensIn: unknown, tokensOut: unknown): string {
  const total = (typeof tokensIn === 'number' ? tokensIn : 0) + (typeof tokensOut === 'number' ? tokensOut : 0);
  return `${Math.round(total / 1000)}k`;
}

export function RiskGroup({ label, files, color }: { label: string; files: RiskEntry[]; color: string }) {
  return (
    <div data-testid="risk-group" style={{ marginBottom: 8 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, color, fontSize: 12, fontWeight: 600 }}>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: color }} />
        {label} ({files.length})
      </div>
      {files.map((entry) => (
        <div key={entry.path} style={{ fontFamily: theme.fontMono, fontSize: 11, paddingLeft: 14, marginTop: 3 }}>
          <span style={{ color: theme.text }}>{entry.path}</span>{' '}
          <span style={{ color: theme.textDim, fontSize: 10 }}>{entry.reason}</span>
        </div>
      ))}
    </div>
  );
}

export interface ReviewSummaryTabProps {
  item: ReviewQueueItem;
  task: JsonRecord | null;
  spec: JsonRecord | null;
  analysis: ReviewAnalysis | null;
  verifyData: VerifyReport | null;
}

export function ReviewSummaryTab({ item, task, spec, analysis, verifyData }: ReviewSummaryTabProps) {
  const summary = analysis?.summary ?? null;
  const description = typeof task?.description === 'string' && task.description !== '' ? task.description : null;
  const specContent = typeof spec?.content === 'string' ? spec.content : '';
  const tiles: Array<[string, string]> = [
    ['Adapter', shown(summary?.adapter) ?? item.adapter],
    ['Model', shown(summary?.model) ?? '--'],
    ['Duration', shown(summary?.duration) ?? '--'],
    ['Tokens', summary ? tokensText(summary.tokensIn, summary.tokensOut) : '--'],
    ['Pipeline role', shown(summary?.pipelineRole) ?? item.role],
    ['Files changed', summary ? (shown(summary.filesChanged) ?? '--') : '--'],
  ];
  const groups = riskGroups(Array.isArray(analysis?.riskMap) ? analysis.riskMap : []);
  return (
    <div data-testid="review-summary-tab" style={{ overflowY: 'auto', padding: 20, display: 'flex', flexDirection: 'column', gap: 12, overflowWrap: 'anywhere' }}>
      <QualityGateSummary verifyData={verifyData} taskStatus={typeof task?.status === 'string' ? task.status : undefined} />
      <div style={headingStyle}>What changed</div>
      {description && <div style={boxStyle}>{description}</div>}
      {spec && (
        <div style={boxStyle} data-testid="review-spec-box">
          <div style={{ color: theme.accent, fontSize: 10, fontWeight: 600, letterSpacing: '0.08em', textTransform: 'uppercase' }}>
            Spec: {typeof spec.title === 'string' ? spec.title : ''}
          </div>
          <MarkdownView content={specContent.slice(0, specExcerptLength)} maxHeight={160} />
        </div>
      )}
      <div style={headingStyle}>Overview</div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(130px, 1fr))', gap: 8 }}>
        {tiles.map(([label, value]) => (
          <div key={label} data-testid={`overview-${label.toLowerCase().replace(/\s/g, '-')}`} style={{ ...boxStyle, padding: '8px 10px' }}>
            <div style={{ fontSize: 10, color: theme.textDim }}>{label}</div>
            <div style={{ fontSize: 13, color: theme.text, fontFamily: theme.fontMono }}>{value}</div>
          </div>
        ))}
      </div>
      {groups.length > 0 && (
        <>
          <div style={headingStyle}>Risk classification</div>
          {groups.map((group) => (
            <RiskGroup key={group.risk} label={group.label} files={group.files} color={riskColors[group.risk]} />
          ))}
        </>
      )}
    </div>
  );
}
