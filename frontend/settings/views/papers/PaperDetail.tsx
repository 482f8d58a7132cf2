// One paper: its badges and source, the actions its status offers, implementation progress, and
// the abstract, contributions, plan steps and linked goals.
import { useEffect, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { theme } from '../../../shell/theme';
import type { PlanStep } from '../plans/planFormat';
import {
  formatPaperAge,
  goalStatusColor,
  implementationProgress,
  type LinkedGoal,
  type Paper,
  type PaperAction,
  paperActions,
  parsePaperContributions,
  planStepColor,
} from './paperFormat';
import { ComplexityBadge, PaperActionButton, PaperDetailSection, PaperStatusBadge, SourceTypeBadge } from './PaperPieces';

const sourceLength = 60;

/** The answer's body as JSON when it came with a success status; undefined otherwise. */
async function successBody(request: Promise<Response>): Promise<unknown> {
  try {
    const answer = await request;
    if (!answer.ok) return undefined;
    return (await answer.json()) as unknown;
  } catch {
    return undefined;
  }
}

/** "refused" for an error status, "done" for a success with a JSON body, null for anything else. */
async function outcome(request: Promise<Response>): Promise<'done' | 'refused' | null> {
  try {
    const answer = await request;
    if (!answer.ok) return 'refused';
    await answer.json();
    return 'done';
  } catch {
    return null;
  }
}

export interface PaperDetailProps {
  paper: Paper;
  onBack: () => void;
  /** After an action the list is read again. */
  onChanged: () => void;
}

export function PaperDetail({ paper: listed, onBack, onChanged }: PaperDetailProps) {
  const [paper, setPaper] = useState<Paper>(listed);
  const [steps, setSteps] = useState<PlanStep[]>([]);
  const [goals, setGoals] = useState<LinkedGoal[]>([]);
  const [busy, setBusy] = useState(false);
  const [archiving, setArchiving] = useState(false);
  const paperPath = `/api/papers/${pathSegment(paper.id)}`;
  const planId = paper.plan_id ?? '';
  const goalsLinked = paper.status === 'implementing' || paper.status === 'done';

  useEffect(() => {
    if (!planId) {
      setSteps([]);
      return;
    }
    let current = true;
    void successBody(apiFetch(`/api/plans/${pathSegment(planId)}`)).then((body) => {
      const list = body && typeof body === 'object' ? (body as { steps?: unknown }).steps : undefined;
      if (current && Array.isArray(list)) setSteps(list as PlanStep[]);
    });
    return () => {
      current = false;
    };
  }, [planId]);

  useEffect(() => {
    if (!goalsLinked) {
      setGoals([]);
      return;
    }
    let current = true;
    const query = new URLSearchParams({ paperId: paper.id, limit: '50' });
    void successBody(apiFetch(`/api/goals?${query}`)).then((body) => {
      const list = body && typeof body === 'object' ? (body as { data?: unknown }).data : undefined;
      if (current && Array.isArray(list)) setGoals(list as LinkedGoal[]);
    });
    return () => {
      current = false;
    };
  }, [paper.id, goalsLinked]);

  const reread = async () => {
    const body = await successBody(apiFetch(paperPath));
    if (body && typeof body === 'object') setPaper(body as Paper);
  };

  const run = async (action: PaperAction) => {
    if (action === 'archive') {
      setArchiving(true);
      const result = await outcome(apiFetch(paperPath, { method: 'DELETE' }));
      setArchiving(false);
      if (result === 'done') {
        onChanged();
        onBack();
      } else if (result === 'refused') {
        // Refused: the paper stays open, as it now stands.
        await reread();
      }
      return;
    }
    setBusy(true);
    const path = action === 'plan' ? `${paperPath}/plan` : `${paperPath}/analyze`;
    const result = await outcome(apiFetch(path, { method: 'POST' }));
    setBusy(false);
    if (result === null) return;
    await reread();
    onChanged();
  };

  const contributions = parsePaperContributions(paper);
  const progress = implementationProgress(goals);
  const source = paper.source_value ?? '';
  return (
    <div data-testid="paper-detail">
      <button
        type="button"
        onClick={onBack}
        style={{ background: 'none', border: 'none', color: theme.textMuted, fontSize: 12, cursor: 'pointer', padding: 0, marginBottom: 16 }}
      >
        ← Back to Papers
      </button>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
        <h2 data-testid="paper-detail-title" style={{ margin: 0, fontSize: 18, fontWeight: 600, color: theme.text }}>
          {paper.title || 'Untitled paper'}
        </h2>
        <SourceTypeBadge type={paper.source_type} />
        <PaperStatusBadge status={paper.status} />
      </div>
      {paper.authors && <div style={{ fontSize: 13, color: theme.textMuted, marginTop: 6 }}>{paper.authors}</div>}
      <div data-testid="paper-imported" style={{ fontSize: 12, color: theme.textDim, marginTop: 6, overflowWrap: 'anywhere' }}>
        Imported {formatPaperAge(paper.created_at)}
        {source && ` · ${source.length > sourceLength ? `${source.slice(0, sourceLength)}...` : source}`}
      </div>

      <div style={{ display: 'flex', gap: 8, margin: '16px 0' }}>
        {paperActions(paper.status).map((button) => (
          <PaperActionButton
            key={button.action}
            label={button.label}
            kind={button.kind}
            working={button.action === 'archive' ? archiving : busy || paper.status === 'analyzing'}
            onClick={() => void run(button.action)}
          />
        ))}
      </div>

      {goals.length > 0 && (
        <div data-testid="paper-progress" style={{ marginBottom: 16 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, color: theme.textMuted, marginBottom: 4 }}>
            <span style={{ color: theme.text, fontWeight: 600 }}>Implementation Progress</span>
            <span>
              {progress.complete}/{goals.length} goals complete
            </span>
          </div>
          <div style={{ height: 5, background: theme.bgSubtle, borderRadius: 3, overflow: 'hidden' }}>
            <div
              data-testid="paper-progress-fill"
              style={{
                width: `${progress.percent}%`,
                height: '100%',
                background: progress.percent === 100 ? theme.success : theme.accent,
                transition: 'width 300ms',
              }}
            />
          </div>
        </div>
      )}

      {paper.abstract && (
        <PaperDetailSection title="Abstract" open>
          <div style={{ fontSize: 13, color: theme.textMuted, whiteSpace: 'pre-wrap' }}>{paper.abstract}</div>
        </PaperDetailSection>
      )}
      {contributions.length > 0 && (
        <PaperDetailSection title={`Key Contributions (${contributions.length})`} open={false}>
          {contributions.map((contribution, index) => (
            <div key={contribution.id ?? index} data-testid="paper-contribution" style={{ marginBottom: 10 }}>
              <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                <span style={{ fontSize: 13, color: theme.text }}>{contribution.title}</span>
                {contribution.complexity && <ComplexityBadge complexity={contribution.complexity} />}
              </div>
              {contribution.description && (
                <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 2 }}>{contribution.description}</div>
              )}
            </div>
          ))}
        </PaperDetailSection>
      )}
      {steps.length > 0 && (
        <PaperDetailSection title={`Implementation Plan (${steps.length} steps)`} open={false}>
          {steps.map((step) => (
            <div key={step.id} data-testid="paper-plan-step" style={{ marginBottom: 10 }}>
              <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                <span
                  style={{
                    fontFamily: theme.fontMono,
                    fontSize: 10,
                    color: theme.textMuted,
                    border: `1px solid ${theme.border}`,
                    borderRadius: 4,
                    padding: '1px 6px',
                  }}
                >
                  {step.step_order}
                </span>
                <span
                  style={{
                    fontSize: 13,
                    color: step.status === 'completed' || step.status === 'skipped' ? theme.textDim : theme.text,
                    textDecoration: step.status === 'completed' ? 'line-through' : 'none',
                  }}
                >
                  {step.title}
                </span>
                <span style={{ fontSize: 10, color: planStepColor(step.status) }}>{step.status.toUpperCase()}</span>
                {step.promoted_to_goal_id && <span style={{ fontSize: 10, color: theme.success }}>goal created</span>}
              </div>
              {step.description && <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 2 }}>{step.description}</div>}
            </div>
          ))}
        </PaperDetailSection>
      )}
      {goals.length > 0 && (
        <PaperDetailSection title={`Linked Goals (${goals.length})`} open={false}>
          {goals.map((goal) => (
            <div key={goal.id} style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 6 }}>
              <span style={{ width: 6, height: 6, borderRadius: 3, background: goalStatusColor(goal.status) }} />
              <span style={{ fontSize: 10, color: goalStatusColor(goal.status) }}>{goal.status.toUpperCase()}</span>
              <span style={{ fontSize: 13, color: theme.text }}>{goal.title}</span>
            </div>
          ))}
        </PaperDetailSection>
      )}
      {paper.status === 'pending' && contributions.length === 0 && (
        <div data-testid="paper-not-analyzed" style={{ textAlign: 'center', padding: 24 }}>
          <div style={{ fontSize: 13, color: theme.text }}>Analysis not started.</div>
          <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
            Click Analyze to extract key contributions from this paper.
          </div>
        </div>
      )}
    </div>
  );
}
