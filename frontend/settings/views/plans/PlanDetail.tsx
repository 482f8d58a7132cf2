// One plan: its progress, the approval against a project, and its steps with their status
// buttons and promotion to goals.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { theme } from '../../../shell/theme';
import { type Plan, type PlanStep, planDoneCount, planSteps } from './planFormat';
import { PlanProgressBar, PlanStatusBadge, PlanStepRow } from './PlanPieces';

interface Project {
  id: string;
  name: string;
}

const jsonHeaders = { 'Content-Type': 'application/json' };

const field: CSSProperties = {
  background: theme.bgSubtle,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.text,
  fontSize: 12,
  padding: '6px 8px',
  minWidth: 220,
};

const button = (primary: boolean, disabled = false): CSSProperties => ({
  background: primary ? theme.accent : 'none',
  color: primary ? '#000' : theme.textMuted,
  border: primary ? 'none' : `1px solid ${theme.border}`,
  borderRadius: 6,
  padding: '6px 14px',
  fontSize: 12,
  fontWeight: primary ? 600 : 400,
  cursor: disabled ? 'default' : 'pointer',
  opacity: disabled ? 0.5 : 1,
});

/** Whether a sent change is followed by a re-read: any answer but a success whose body is not JSON. */
async function answered(request: Promise<Response>): Promise<boolean> {
  try {
    const answer = await request;
    if (!answer.ok) return true;
    await answer.json();
    return true;
  } catch {
    return false;
  }
}

export interface PlanDetailProps {
  plan: Plan;
  onBack: () => void;
}

export function PlanDetail({ plan: listed, onBack }: PlanDetailProps) {
  const [plan, setPlan] = useState<Plan>(listed);
  const [projects, setProjects] = useState<Project[]>([]);
  const [projectId, setProjectId] = useState('');
  const [chooserShown, setChooserShown] = useState(false);
  const [approvingId, setApprovingId] = useState<string | null>(null);
  const planPath = `/api/plans/${pathSegment(plan.id)}`;

  // The one project's id once the list has arrived: a step promoted before then waits for it
  // rather than asking for an id the list is about to give.
  const soleProjectId = useRef<Promise<string>>(Promise.resolve(''));

  useEffect(() => {
    soleProjectId.current = (async () => {
      try {
        const answer = await apiFetch('/api/projects?limit=50');
        if (!answer.ok) return '';
        const body = (await answer.json()) as { data?: unknown };
        const list = Array.isArray(body?.data) ? (body.data as Project[]) : [];
        setProjects(list);
        if (list.length !== 1) return '';
        setProjectId(list[0]!.id);
        return list[0]!.id;
      } catch {
        // The chooser then offers the id field.
        return '';
      }
    })();
  }, []);

  /** The plan as the sidecar now has it, once it replaced the shown copy; null when it did not. */
  const reloadPlan = async (): Promise<Plan | null> => {
    try {
      const answer = await apiFetch(planPath);
      if (!answer.ok) return null;
      const read = (await answer.json()) as Plan;
      setPlan(read);
      return read;
    } catch {
      return null;
    }
  };

  const updateStepStatus = async (stepId: string, status: string) => {
    try {
      const answer = await apiFetch(`${planPath}/steps/${pathSegment(stepId)}`, {
        method: 'PATCH',
        headers: jsonHeaders,
        body: JSON.stringify({ status }),
      });
      if (!answer.ok) return;
      const step = (await answer.json()) as PlanStep;
      setPlan((current) => ({
        ...current,
        steps: planSteps(current).map((each) => (each.id === stepId ? step : each)),
      }));
    } catch {
      // A refused change leaves the step as it was.
    }
  };

  const promoteStep = async (stepId: string) => {
    const chosen = projectId || (await soleProjectId.current);
    if (!chosen) {
      setChooserShown(true);
      return;
    }
    const request = apiFetch(`${planPath}/steps/${pathSegment(stepId)}/promote`, {
      method: 'POST',
      headers: jsonHeaders,
      body: JSON.stringify({ projectId: chosen }),
    });
    if (await answered(request)) await reloadPlan();
  };

  const approvePlan = async () => {
    if (!projectId) return;
    setApprovingId(plan.id);
    try {
      const request = apiFetch(`${planPath}/approve`, {
        method: 'POST',
        headers: jsonHeaders,
        body: JSON.stringify({ projectId }),
      });
      // A plan that left "active" has no approval box: the chooser goes with it.
      const read = (await answered(request)) ? await reloadPlan() : null;
      if (read && read.status !== 'active') setChooserShown(false);
    } finally {
      setApprovingId(null);
    }
  };

  const projectInput =
    projects.length > 0 ? (
      <select data-testid="plan-project-select" value={projectId} onChange={(event) => setProjectId(event.target.value)} style={field}>
        <option value="">-- Select project --</option>
        {projects.map((project) => (
          <option key={project.id} value={project.id}>
            {project.name}
          </option>
        ))}
      </select>
    ) : (
      <input
        data-testid="plan-project-id"
        placeholder="Project ID"
        value={projectId}
        onChange={(event) => setProjectId(event.target.value.trim())}
        style={field}
      />
    );

  const steps = planSteps(plan);
  const approving = approvingId === plan.id;
  return (
    <div data-testid="plan-detail">
      <button type="button" onClick={onBack} style={{ ...button(false), border: 'none', padding: 0, marginBottom: 16 }}>
        ← Back to Plans
      </button>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 10 }}>
        <h2 data-testid="plan-detail-title" style={{ margin: 0, fontSize: 18, fontWeight: 600, color: theme.text }}>
          {plan.title}
        </h2>
        <PlanStatusBadge status={plan.status} />
      </div>
      <PlanProgressBar plan={plan} height={6} />
      <div data-testid="plan-detail-count" style={{ fontSize: 12, color: theme.textMuted, marginTop: 6, marginBottom: 16 }}>
        {planDoneCount(plan)}/{steps.length} steps completed
      </div>

      {plan.status === 'active' ? (
        <div
          data-testid="plan-approval"
          style={{ background: theme.surface, border: `1px solid ${theme.border}`, borderRadius: 8, padding: 14, marginBottom: 20 }}
        >
          {!chooserShown ? (
            <button type="button" style={button(true)} onClick={() => setChooserShown(true)}>
              Approve Plan
            </button>
          ) : (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
              <div style={{ fontSize: 12, color: theme.textMuted }}>Select a project to execute this plan against:</div>
              <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
                {projectInput}
                <button
                  type="button"
                  disabled={!projectId || approving}
                  style={button(true, !projectId || approving)}
                  onClick={() => void approvePlan()}
                >
                  {approving ? 'Approving...' : 'Approve'}
                </button>
                <button type="button" style={button(false)} onClick={() => setChooserShown(false)}>
                  Cancel
                </button>
              </div>
            </div>
          )}
        </div>
      ) : (
        chooserShown && <div style={{ marginBottom: 20 }}>{projectInput}</div>
      )}

      <div style={{ fontSize: 13, fontWeight: 600, color: theme.text, marginBottom: 6 }}>Steps ({steps.length})</div>
      {steps.length === 0 ? (
        <div style={{ fontSize: 12, color: theme.textMuted }}>No steps in this plan.</div>
      ) : (
        steps.map((step) => (
          <PlanStepRow
            key={step.id}
            step={step}
            onStatus={(status) => void updateStepStatus(step.id, status)}
            onPromote={() => void promoteStep(step.id)}
          />
        ))
      )}
    </div>
  );
}
