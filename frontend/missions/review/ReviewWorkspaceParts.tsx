// The frame around the review tabs: the header, the tab rail and the approve bar.
import { useState } from 'react';
import { adapterColor, isApplePlatform } from '../../shell/displayHelpers';
import type { JsonRecord } from '../../shell/records/fields';
import { type FileReviewMark, type ReviewQueueItem, type ReviewTab, useReviewStore } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { DiffFileList } from './ReviewDiff';
import type { ReviewAnalysis } from './reviewRecords';
import { approveHeldBack, approveHeldBackText, isResolved, reviewTierLabel, riskColors, tierInForce } from './reviewRules';

export interface ReviewHeaderProps {
  item: ReviewQueueItem;
  task: JsonRecord | null;
  analysis: ReviewAnalysis | null;
  queueSize: number;
  queueIndex: number;
  onClose: () => void;
}

export function ReviewHeader({ item, task, analysis, queueSize, queueIndex, onClose }: ReviewHeaderProps) {
  const checklist = useReviewStore((state) => state.checklistItems);
  const tier = reviewTierLabel(tierInForce(task?.hitl_tier, item.tier));
  const adapterName = typeof task?.assigned_adapter === 'string' && task.assigned_adapter !== '' ? task.assigned_adapter : item.adapter;
  const color = adapterColor(item.adapter);
  const summary = analysis?.summary;
  const resolved = checklist.filter(isResolved).length;
  const mac = isApplePlatform(typeof navigator === 'undefined' ? undefined : navigator);
  const files = typeof summary?.filesChanged === 'number' ? summary.filesChanged : 0;
  return (
    <div data-testid="review-header" style={{ display: 'flex', alignItems: 'center', gap: 12, padding: `10px 20px 10px ${mac ? 84 : 20}px`, borderBottom: `1px solid ${theme.border}` }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div data-testid="review-title" style={{ fontSize: 15, fontWeight: 600, color: theme.text, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {item.title}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 4, fontSize: 11 }}>
          <span data-testid="review-adapter" style={{ color, background: `${color}15`, padding: '1px 6px', borderRadius: 4 }}>
            {adapterName}
          </span>
          {summary && (
            <span data-testid="review-counts" style={{ color: theme.textMuted, fontFamily: theme.fontMono }}>
              {files} {files === 1 ? 'file' : 'files'} <span style={{ color: '#4ade80' }}>+{summary.linesAdded ?? 0}</span>{' '}
              <span style={{ color: '#f87171' }}>-{summary.linesRemoved ?? 0}</span>
            </span>
          )}
        </div>
      </div>
      <span data-testid="review-tier" style={{ fontSize: 11, fontWeight: 600, color: tier.color, background: `${tier.color}15`, padding: '3px 8px', borderRadius: 6 }}>
        {tier.text}
      </span>
      {checklist.length > 0 && (
        <span data-testid="review-checked" style={{ fontSize: 11, fontFamily: theme.fontMono, color: resolved === checklist.length ? theme.success : theme.textMuted }}>
          {resolved}/{checklist.length} checked
        </span>
      )}
      {queueSize > 1 && (
        <span data-testid="review-position" style={{ fontSize: 11, fontWeight: 700, background: theme.warn, color: theme.bg, padding: '2px 8px', borderRadius: 10 }}>
          {queueIndex + 1} of {queueSize}
        </span>
      )}
      <button type="button" aria-label="Close review" onClick={onClose} style={closeStyle}>
        x
      </button>
    </div>
  );
}

export const closeStyle = { background: 'transparent', border: 'none', color: theme.textMuted, fontSize: 16, cursor: 'pointer', padding: '0 6px' } as const;

const tabs: Array<{ id: ReviewTab; label: string }> = [
  { id: 'summary', label: 'Summary' },
  { id: 'checklist', label: 'Checklist' },
  { id: 'diff', label: 'Diff' },
  { id: 'conversation', label: 'Conversation' },
];

export interface ReviewTabRailProps {
  activeTab: ReviewTab;
  onTabChange: (tab: ReviewTab) => void;
  analysis: ReviewAnalysis | null;
  fileMarks: FileReviewMark[];
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
}

export function ReviewTabRail({ activeTab, onTabChange, analysis, fileMarks, selectedFile, onSelectFile }: ReviewTabRailProps) {
  const riskMap = Array.isArray(analysis?.riskMap) ? analysis.riskMap : [];
  const riskOf = (path: string) => {
    const risk = riskMap.find((entry) => entry.path === path)?.risk;
    return risk && Object.hasOwn(riskColors, risk) ? riskColors[risk] : undefined;
  };
  return (
    <div data-testid="review-tab-rail" style={{ width: 220, flexShrink: 0, borderRight: `1px solid ${theme.border}`, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <div role="tablist" style={{ padding: '8px 0' }}>
        {tabs.map((tab) => {
          const active = tab.id === activeTab;
          return (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={active}
              onClick={() => onTabChange(tab.id)}
              style={{
                width: '100%',
                textAlign: 'left',
                padding: '8px 16px',
                fontSize: 13,
                cursor: 'pointer',
                border: 'none',
                borderLeft: `2px solid ${active ? theme.accent : 'transparent'}`,
                background: active ? theme.surfaceHover : 'transparent',
                color: active ? theme.text : theme.textMuted,
                fontWeight: active ? 600 : 400,
              }}
            >
              {tab.label}
            </button>
          );
        })}
      </div>
      {activeTab === 'diff' && <DiffFileList fileMarks={fileMarks} riskOf={riskOf} selectedFile={selectedFile} onSelectFile={onSelectFile} />}
    </div>
  );
}

export interface ReviewApproveBarProps {
  item: ReviewQueueItem;
  task: JsonRecord | null;
  /** The refusal of the last decision, shown above the bar. */
  error: string | null;
  warning: boolean;
  onApprove: () => void;
  onReject: (comment: string) => void;
}

export function ReviewApproveBar({ item, task, error, warning, onApprove, onReject }: ReviewApproveBarProps) {
  const checklist = useReviewStore((state) => state.checklistItems);
  const [feedback, setFeedback] = useState('');
  const heldBack = approveHeldBack(tierInForce(task?.hitl_tier, item.tier), checklist);
  return (
    <div data-testid="review-approve-bar" style={{ background: theme.bgSubtle, borderTop: `1px solid ${theme.border}`, padding: '10px 20px' }}>
      {error && (
        <div data-testid="review-decision-error" role="alert" style={{ fontSize: 12, color: theme.error, marginBottom: 8 }}>
          {error}
        </div>
      )}
      {warning && (
        <div data-testid="review-short-warning" style={{ fontSize: 12, color: theme.warn, marginBottom: 8 }}>
          You are approving a large changeset after a very short review. Click approve again to confirm.
        </div>
      )}
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <button
          type="button"
          onClick={() => onReject(feedback === '' ? 'Changes requested' : feedback)}
          style={{ padding: '7px 16px', borderRadius: 20, border: `1px solid ${theme.border}`, background: 'transparent', color: theme.text, fontSize: 12, cursor: 'pointer' }}
        >
          Request Changes
        </button>
        <input
          type="text"
          data-testid="review-feedback"
          placeholder="Feedback for agent"
          value={feedback}
          onChange={(event) => setFeedback(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && feedback.trim() !== '') onReject(feedback);
          }}
          style={{ flex: 1, background: theme.bg, border: `1px solid ${theme.border}`, borderRadius: 6, color: theme.text, padding: '7px 10px', fontSize: 12 }}
        />
        <button
          type="button"
          data-testid="review-approve"
          disabled={heldBack}
          title={heldBack ? approveHeldBackText : undefined}
          onClick={onApprove}
          style={{
            padding: '7px 20px',
            borderRadius: 20,
            border: 'none',
            fontSize: 12,
            fontWeight: 600,
            background: heldBack ? theme.surfaceHover : theme.accent,
            color: heldBack ? theme.textDim : '#000',
            cursor: heldBack ? 'not-allowed' : 'pointer',
          }}
        >
          Approve
        </button>
      </div>
    </div>
  );
}
