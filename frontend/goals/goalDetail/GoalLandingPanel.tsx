// Where the goal's approved work went: the branch and commit it was merged into, or why the merge
// was refused (with a retry once the user has dealt with it), the branches kept with work that no
// other branch holds, and the checkouts its runs still hold on disk with their size.
import type { Goal } from '../../shell/records/pipelineRecords';
import { leftToRight, theme } from '../../shell/theme';
import { sizeText } from '../files/fileTree';

export interface GoalLandingPanelProps {
  goal: Goal;
  retrying: boolean;
  onRetry: () => void;
}

const line = { fontSize: 12, color: theme.textMuted, overflowWrap: 'anywhere' } as const;
const mono = { fontFamily: theme.fontMono, ...leftToRight, color: theme.text } as const;

export function GoalLandingPanel({ goal, retrying, onRetry }: GoalLandingPanelProps) {
  const kept = goal.kept_branches ?? [];
  const checkouts = goal.checkouts ?? [];
  const refused = goal.status === 'failed' && goal.landing_error !== undefined && goal.landing_error !== '';
  if (goal.landed_branch === undefined && !refused && kept.length === 0 && checkouts.length === 0) return null;
  return (
    <div
      data-testid="goal-landing"
      style={{ marginTop: 12, padding: '8px 12px', border: `1px solid ${theme.border}`, borderRadius: 8, display: 'flex', flexDirection: 'column', gap: 4 }}
    >
      {goal.landed_branch !== undefined && (
        <div data-testid="goal-landed" style={line}>
          {'Merged into '}
          <span style={mono}>{goal.landed_branch}</span>
          {goal.landed_commit !== undefined && (
            <>
              {' at '}
              <span style={mono} title={goal.landed_commit}>
                {goal.landed_commit.slice(0, 10)}
              </span>
            </>
          )}
        </div>
      )}
      {refused && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span data-testid="goal-landing-error" style={{ ...line, flex: 1, color: theme.error }}>
            {`Not merged: ${goal.landing_error ?? ''}`}
          </span>
          <button
            type="button"
            data-testid="goal-retry-merge"
            disabled={retrying}
            onClick={onRetry}
            style={{ borderRadius: 6, fontSize: 11, padding: '4px 10px', cursor: retrying ? 'wait' : 'pointer', color: theme.accent, background: `${theme.accent}10`, border: `1px solid ${theme.accent}30` }}
          >
            {retrying ? 'Merging...' : 'Retry Merge'}
          </button>
        </div>
      )}
      {kept.length > 0 && (
        <div data-testid="goal-kept-branches" style={line}>
          {'Kept with work merged nowhere: '}
          <span style={mono}>{kept.join(', ')}</span>
        </div>
      )}
      {checkouts.length > 0 && (
        <div data-testid="goal-checkouts" style={line}>
          {checkouts.length === 1 ? 'Checkout still on disk:' : 'Checkouts still on disk:'}
          {checkouts.map((checkout) => (
            <div key={checkout.path} data-testid="goal-checkout">
              <span style={mono}>{checkout.path}</span>
              {` (${sizeText(checkout.bytes) ?? '0B'})`}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
