// The pieces the plan list and a plan's page share: the status badge, the progress bar, the card
// and a step's row.
import { type CSSProperties, useState } from 'react';
import { theme } from '../../../shell/theme';
import {
  canPromote,
  type Plan,
  type PlanStep,
  planDoneCount,
  planProgress,
  planStatusColor,
  planSteps,
  stepButtons,
  stepStatusColor,
  stepStatusLabel,
  timeAgo,
} from './planFormat';

export function PlanStatusBadge({ status }: { status: string }) {
  const color = planStatusColor(status);
  return (
    <span
      data-testid="plan-status"
      style={{
        fontFamily: theme.fontMono,
        fontSize: 10,
        fontWeight: 600,
        padding: '2px 6px',
        borderRadius: 4,
        color,
        background: `${color}22`,
      }}
    >
      {status.toUpperCase()}
    </span>
  );
}

export function PlanProgressBar({ plan, height }: { plan: Plan; height: number }) {
  const percent = planProgress(plan);
  return (
    <div style={{ height, background: theme.bgSubtle, borderRadius: height / 2, overflow: 'hidden' }}>
      <div
        data-testid="plan-progress-fill"
        style={{
          width: `${percent}%`,
          height: '100%',
          background: percent === 100 ? theme.success : theme.accent,
          transition: 'width 300ms',
        }}
      />
    </div>
  );
}

export function PlanCard({ plan, onOpen }: { plan: Plan; onOpen: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <div
      data-testid="plan-card"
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
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8, marginBottom: 10 }}>
        <span style={{ fontSize: 14, fontWeight: 600, color: theme.text }}>{plan.title}</span>
        <PlanStatusBadge status={plan.status} />
      </div>
      <PlanProgressBar plan={plan} height={4} />
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, color: theme.textMuted, marginTop: 6 }}>
        <span data-testid="plan-step-count">
          {planDoneCount(plan)}/{planSteps(plan).length} steps
        </span>
        <span data-testid="plan-percent" style={{ fontFamily: theme.fontMono }}>
          {planProgress(plan)}%
        </span>
      </div>
      <div style={{ fontSize: 11, color: theme.textDim, marginTop: 4 }}>{timeAgo(plan.created_at)}</div>
    </div>
  );
}

const stepButton = (color: string): CSSProperties => ({
  background: 'none',
  border: `1px solid ${theme.border}`,
  borderRadius: 4,
  color,
  fontSize: 11,
  padding: '2px 8px',
  cursor: 'pointer',
});

export interface PlanStepRowProps {
  step: PlanStep;
  onStatus: (status: string) => void;
  onPromote: () => void;
}

export function PlanStepRow({ step, onStatus, onPromote }: PlanStepRowProps) {
  const [open, setOpen] = useState(false);
  const finished = step.status === 'completed' || step.status === 'skipped';
  const color = stepStatusColor(step.status);
  return (
    <div data-testid="plan-step" data-status={step.status} style={{ borderBottom: `1px solid ${theme.border}`, padding: '10px 0' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span
          style={{
            width: 22,
            height: 22,
            flexShrink: 0,
            borderRadius: 4,
            background: theme.bgSubtle,
            border: `1px solid ${theme.border}`,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontSize: 11,
            fontFamily: theme.fontMono,
            color: theme.textMuted,
          }}
        >
          {step.step_order}
        </span>
        <span
          data-testid="plan-step-title"
          style={{
            flex: 1,
            fontSize: 13,
            color: finished ? theme.textDim : theme.text,
            textDecoration: step.status === 'completed' ? 'line-through' : 'none',
          }}
        >
          {step.title}
        </span>
        <span
          data-testid="plan-step-status"
          style={{ fontSize: 10, padding: '2px 6px', borderRadius: 4, color, background: `${color}22` }}
        >
          {stepStatusLabel(step.status)}
        </span>
        {stepButtons(step.status).map((button) => (
          <button
            key={button.label}
            type="button"
            title={button.tooltip}
            style={stepButton(button.color)}
            onClick={() => onStatus(button.status)}
          >
            {button.label}
          </button>
        ))}
        {canPromote(step) && (
          <button type="button" title="Promote to a full goal" style={stepButton(theme.accent)} onClick={onPromote}>
            Promote
          </button>
        )}
        {step.promoted_to_goal_id && (
          <span data-testid="plan-step-goal" style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.success }}>
            Goal
          </span>
        )}
        {step.description && (
          <button
            type="button"
            aria-label={open ? 'Hide the description' : 'Show the description'}
            style={{ ...stepButton(theme.textMuted), border: 'none' }}
            onClick={() => setOpen((shown) => !shown)}
          >
            {open ? '▲' : '▼'}
          </button>
        )}
      </div>
      {open && step.description && (
        <div
          data-testid="plan-step-description"
          style={{
            marginTop: 8,
            marginLeft: 32,
            paddingTop: 8,
            borderTop: `1px solid ${theme.border}`,
            fontSize: 12,
            color: theme.textMuted,
            whiteSpace: 'pre-wrap',
          }}
        >
          {step.description}
        </div>
      )}
    </div>
  );
}
