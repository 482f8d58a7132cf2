// The points to verify that the sidecar drew from the design document; each click moves an item
// on through its states, at once on screen and then on the sidecar.
import type { JsonRecord } from '../../shell/records/fields';
import { type ChecklistState, type ReviewQueueItem, useReviewStore } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { headingStyle } from './QualityGateSummary';
import { sendJson, taskPath } from './reviewRequests';
import { isResolved, nextChecklistState, tierInForce } from './reviewRules';

const stateLooks: Record<ChecklistState, { mark: string; color: string; label: string; background?: string }> = {
  unchecked: { mark: '○', color: theme.textDim, label: 'Not checked' },
  verified: { mark: '✓', color: theme.success, label: 'Verified', background: `${theme.success}12` },
  not_applicable: { mark: '—', color: theme.textMuted, label: 'N/A', background: `${theme.textMuted}10` },
  flagged: { mark: '!', color: theme.error, label: 'Flagged', background: `${theme.error}12` },
};

const lookOf = (state: string) => (Object.hasOwn(stateLooks, state) ? stateLooks[state as ChecklistState] : stateLooks.unchecked);

export function ReviewChecklist({ item, task }: { item: ReviewQueueItem; task: JsonRecord | null }) {
  const items = useReviewStore((state) => state.checklistItems);
  const updateChecklistItem = useReviewStore((state) => state.updateChecklistItem);
  const resolved = items.filter(isResolved).length;
  const allResolved = resolved === items.length;
  const blocking = tierInForce(task?.hitl_tier, item.tier) === 'block';

  const cycle = (index: number, state: string) => {
    const next = nextChecklistState(state);
    updateChecklistItem(index, next);
    sendJson(`${taskPath(item.targetId)}/review-analysis/checklist`, 'PATCH', { itemIndex: index, state: next }).catch(
      () => undefined,
    );
  };

  return (
    <div data-testid="review-checklist" style={{ overflowY: 'auto', padding: 20, display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span style={{ ...headingStyle, margin: 0, flex: 1 }}>Spec verification</span>
        <div style={{ width: 80, height: 4, background: theme.border, borderRadius: 2, overflow: 'hidden' }}>
          <div
            data-testid="checklist-progress"
            style={{
              width: `${items.length === 0 ? 0 : (resolved / items.length) * 100}%`,
              height: '100%',
              background: allResolved ? theme.success : theme.accent,
              transition: 'width 200ms',
            }}
          />
        </div>
        <span data-testid="checklist-count" style={{ fontSize: 11, fontFamily: theme.fontMono, color: allResolved ? theme.success : theme.textMuted }}>
          {resolved}/{items.length}
        </span>
      </div>
      {blocking && !allResolved && (
        <div
          data-testid="checklist-block-note"
          style={{ fontSize: 12, color: theme.warn, background: `${theme.warn}08`, border: `1px solid ${theme.warn}20`, borderRadius: 6, padding: '6px 10px' }}
        >
          All items must be resolved before approval. Click each to cycle through states.
        </div>
      )}
      {items.length === 0 && <p style={{ fontSize: 12, color: theme.textDim }}>No spec requirements found to generate checklist items.</p>}
      {items.map((entry, index) => {
        const look = lookOf(entry.state);
        const checked = entry.state !== 'unchecked' && look !== stateLooks.unchecked;
        return (
          <button
            key={index}
            type="button"
            data-testid="checklist-item"
            data-state={entry.state}
            onClick={() => cycle(index, entry.state)}
            style={{
              width: '100%',
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              padding: '8px 10px',
              textAlign: 'left',
              cursor: 'pointer',
              borderRadius: 8,
              border: `1px solid ${checked ? `${look.color}30` : theme.border}`,
              background: look.background ?? 'transparent',
            }}
          >
            <span
              style={{
                width: 24,
                height: 24,
                flexShrink: 0,
                borderRadius: 6,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                color: look.color,
                background: checked ? `${look.color}20` : theme.bgSubtle,
                border: `1.5px solid ${checked ? look.color : theme.border}`,
              }}
            >
              {look.mark}
            </span>
            <span
              style={{
                flex: 1,
                fontSize: 12,
                color: entry.state === 'not_applicable' ? theme.textDim : theme.text,
                textDecoration: entry.state === 'not_applicable' ? 'line-through' : 'none',
              }}
            >
              {entry.text}
            </span>
            <span
              style={{
                fontSize: 10,
                fontFamily: theme.fontMono,
                color: look.color,
                padding: '1px 6px',
                borderRadius: 4,
                background: checked ? `${look.color}10` : 'transparent',
              }}
            >
              {look.label}
            </span>
          </button>
        );
      })}
    </div>
  );
}
