// The organisation's review assignments inside the review workspace: filtered, claimed, and each
// one's artifacts (summary, diff, changed files) opened in place. Polls while an organisation is current.
import { type CSSProperties, useEffect, useState } from 'react';
import { isSignedInUser, useAccountStore } from '../../shell/accountStore';
import { pathSegment } from '../../shell/apiPath';
import { adapterColor } from '../../shell/displayHelpers';
import { asRecord, type JsonRecord } from '../../shell/records/fields';
import { type TeamAssignment, type TeamFilter, useReviewStore } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { useUIStore } from '../../shell/uiStore';
import { okBodyOf } from './reviewRequests';
import { deadlineText, teamQueueView } from './reviewRules';

export const teamPollMs = 15_000;

const filters: Array<{ id: TeamFilter; label: string }> = [
  { id: 'mine', label: 'My Reviews' },
  { id: 'all', label: 'All' },
  { id: 'unassigned', label: 'Unassigned' },
];

export function assignmentStatusColor(status: string): string {
  if (status === 'pending') return theme.warn;
  if (status === 'in_progress') return theme.running;
  if (status === 'completed') return theme.success;
  return theme.error;
}

export function priorityColor(priority: string | undefined): string {
  if (priority === 'critical') return theme.error;
  if (priority === 'high') return '#f97316';
  if (priority === 'low') return theme.textDim;
  return theme.textMuted;
}

const sectionHeading: CSSProperties = { fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: theme.accent, margin: '6px 0 3px' };

export function ReviewArtifactsPanel({ orgId, orgTaskId }: { orgId: string; orgTaskId: string }) {
  const [state, setState] = useState<{ loading: boolean; artifacts: JsonRecord | null }>({ loading: true, artifacts: null });
  useEffect(() => {
    let current = true;
    void (async () => {
      const body = await okBodyOf(`/api/orgs/${pathSegment(orgId)}/review-artifacts/${pathSegment(orgTaskId)}`);
      const artifacts = body ? asRecord(body.value) : null;
      if (current) setState({ loading: false, artifacts });
    })();
    return () => {
      current = false;
    };
  }, [orgId, orgTaskId]);

  const panel: CSSProperties = { margin: '0 0 6px 22px', padding: '8px 12px', fontFamily: theme.fontMono, fontSize: 11, background: `${theme.surface}cc`, borderRadius: 6, color: theme.textMuted };
  if (state.loading) return <div data-testid="review-artifacts" style={panel}>Loading artifacts...</div>;
  const artifacts = state.artifacts;
  if (!artifacts) return <div data-testid="review-artifacts" style={panel}>No artifacts available.</div>;
  const summary = artifacts.summary === undefined || artifacts.summary === null ? '' : String(artifacts.summary);
  const diff = typeof artifacts.diff === 'string' ? artifacts.diff : '';
  const files = artifacts.filesChanged;
  return (
    <div data-testid="review-artifacts" style={panel}>
      {summary !== '' && (
        <>
          <div style={sectionHeading}>SUMMARY</div>
          <div style={{ whiteSpace: 'pre-wrap' }}>{summary}</div>
        </>
      )}
      {diff !== '' && (
        <>
          <div style={sectionHeading}>DIFF</div>
          <pre style={{ margin: 0, maxHeight: 200, overflow: 'auto', background: theme.bg, padding: 8, borderRadius: 4, color: theme.text }}>{diff}</pre>
        </>
      )}
      {Array.isArray(files) && (
        <>
          <div style={sectionHeading}>FILES CHANGED</div>
          {files.map((file, index) => (
            <div key={index}>{String(file)}</div>
          ))}
        </>
      )}
    </div>
  );
}

export function TeamReviewRow({
  review,
  orgId,
  onClaim,
}: {
  review: TeamAssignment;
  orgId: string;
  onClaim: () => Promise<string | null>;
}) {
  const [expanded, setExpanded] = useState(false);
  const [claimError, setClaimError] = useState<string | null>(null);
  const deadline = deadlineText(review.escalationDeadline, Date.now());
  const statusColor = assignmentStatusColor(review.status);
  const agentColor = adapterColor(review.adapter);
  return (
    <div data-testid="team-review-row" data-id={review.id}>
      <div
        onClick={() => setExpanded(!expanded)}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '5px 8px',
          borderRadius: 6,
          cursor: 'pointer',
          fontSize: 12,
          background: deadline?.overdue ? `${theme.error}06` : 'transparent',
        }}
      >
        <span data-testid="team-priority" style={{ width: 6, height: 6, borderRadius: '50%', flexShrink: 0, background: priorityColor(review.priority) }} />
        <span style={{ fontSize: 9, fontWeight: 700, padding: '1px 5px', borderRadius: 4, color: agentColor, background: `${agentColor}15` }}>
          {String(review.adapter ?? '').toUpperCase()}
        </span>
        <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', color: theme.text }}>{review.title}</span>
        {review.assigneeEmail && <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textMuted }}>{review.assigneeEmail}</span>}
        <span data-testid="team-status" style={{ fontSize: 10, padding: '1px 6px', borderRadius: 4, color: statusColor, background: `${statusColor}15` }}>
          {String(review.status ?? '').replace('_', ' ')}
        </span>
        {deadline && (
          <span data-testid="team-deadline" style={{ fontSize: 10, color: deadline.overdue ? theme.error : theme.warn }}>
            {deadline.text}
          </span>
        )}
        <span title="Kestruned by" style={{ fontFamily: theme.fontMono, fontSize: 9, color: theme.textDim }}>
          via {review.kestruneerIdentity}
        </span>
        {claimError && (
          <span data-testid="team-claim-error" style={{ fontSize: 10, color: theme.error }}>
            {claimError}
          </span>
        )}
        {review.assigneeUserId === null && (
          <button
            type="button"
            onClick={(event) => {
              event.stopPropagation();
              void onClaim().then(setClaimError);
            }}
            style={{ background: theme.accent, color: '#000', border: 'none', borderRadius: 4, fontSize: 10, fontWeight: 600, padding: '2px 8px', cursor: 'pointer' }}
          >
            Claim
          </button>
        )}
      </div>
      {expanded && <ReviewArtifactsPanel orgId={orgId} orgTaskId={review.orgTaskId} />}
    </div>
  );
}

export function TeamReviewQueue() {
  const orgId = useUIStore((state) => state.currentOrgId);
  const account = useAccountStore((state) => state.account);
  const teamQueue = useReviewStore((state) => state.teamQueue);
  const teamFilter = useReviewStore((state) => state.teamFilter);
  const teamLoading = useReviewStore((state) => state.teamLoading);
  const setTeamFilter = useReviewStore((state) => state.setTeamFilter);

  useEffect(() => {
    if (!orgId) return;
    const poll = () => void useReviewStore.getState().fetchTeamReviews(orgId);
    poll();
    const timer = setInterval(poll, teamPollMs);
    return () => clearInterval(timer);
  }, [orgId]);

  if (!orgId) return null;
  const { rows, pending, hidden } = teamQueueView(teamQueue, teamFilter, (assignee) => isSignedInUser(account, assignee));
  return (
    <div data-testid="team-review-queue" style={{ background: theme.bgSubtle, borderBottom: `1px solid ${theme.border}`, padding: '8px 20px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 4 }}>
        <span style={{ fontSize: 12, fontWeight: 600, color: theme.text }}>Team Review Queue</span>
        {pending > 0 && (
          <span data-testid="team-pending" style={{ fontSize: 10, fontWeight: 700, padding: '1px 6px', borderRadius: 8, background: theme.warn, color: theme.bg }}>
            {pending} pending
          </span>
        )}
        {teamLoading && <span style={{ fontSize: 11, color: theme.textDim }}>Loading...</span>}
        <span style={{ flex: 1 }} />
        {filters.map((filter) => {
          const selected = filter.id === teamFilter;
          return (
            <button
              key={filter.id}
              type="button"
              aria-pressed={selected}
              onClick={() => setTeamFilter(filter.id)}
              style={{
                fontSize: 11,
                padding: '2px 8px',
                borderRadius: 6,
                cursor: 'pointer',
                color: selected ? theme.accent : theme.textMuted,
                background: selected ? `${theme.accent}12` : 'transparent',
                border: `1px solid ${selected ? `${theme.accent}40` : theme.border}`,
              }}
            >
              {filter.label}
            </button>
          );
        })}
      </div>
      {rows.length === 0 && !teamLoading && <div style={{ fontSize: 11, color: theme.textDim }}>No reviews matching filter.</div>}
      <div style={{ maxHeight: 240, overflowY: 'auto' }}>
        {rows.map((review) => (
          <TeamReviewRow
            key={review.id}
            review={review}
            orgId={orgId}
            onClaim={() => useReviewStore.getState().claimReview(orgId, review.id)}
          />
        ))}
      </div>
      {hidden > 0 && <div data-testid="team-hidden" style={{ fontSize: 10, color: theme.textDim, marginTop: 4 }}>{hidden} more not shown</div>}
    </div>
  );
}
