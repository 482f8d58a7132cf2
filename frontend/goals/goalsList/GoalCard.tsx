// One goal of the list: its status dot, stage line and pips; expanded, its description, actions
// (with the two-step cancel and the delete confirmation) and the rows of its design documents.
import { type CSSProperties, type MouseEvent, useState } from 'react';
import { CardTitleButton } from '../../shell/ui/CardTitleButton';
import { navigateEvent } from '../../shell/pageEvents';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import type { Goal } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { DescriptionParagraphs } from './DescriptionParagraphs';
import {
  goalActions,
  goalStageLabel,
  goalStatusColor,
  specRoleColor,
  specStatusColor,
  stagePipStates,
  stagePips,
} from './goalDisplay';

export interface GoalCardProps {
  goal: Goal;
  expanded: boolean;
  specs: Spec[];
  onToggle: () => void;
  onViewSpec: (spec: Spec) => void;
  onCancel: (goalId: string, cleanFiles: boolean) => void;
  onDelete: (goalId: string) => void;
  onPause: (goalId: string) => void;
  onResume: (goalId: string) => void;
  /** Resolves once the preview has opened or failed. */
  onPreview: (goal: Goal) => Promise<void>;
}

export function navigateTo(view: string) {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: view }));
}

function pill(color: string, filled = false): CSSProperties {
  return {
    padding: '3px 10px',
    borderRadius: 999,
    fontSize: 11,
    fontWeight: 500,
    cursor: 'pointer',
    color: filled ? '#fff' : color,
    background: filled ? color : `${color}15`,
    border: `1px solid ${color}40`,
  };
}

const outlineButton: CSSProperties = {
  padding: '3px 10px',
  borderRadius: 6,
  fontSize: 11,
  cursor: 'pointer',
  color: theme.textMuted,
  background: 'transparent',
  border: `1px solid ${theme.border}`,
};

const stopHere = (event: MouseEvent) => event.stopPropagation();

function SpecRow({ spec, onOpen }: { spec: Spec; onOpen: () => void }) {
  const [hovered, setHovered] = useState(false);
  const chipColor = specStatusColor(spec.status);
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="goal-spec-row"
      onClick={onOpen}
      onKeyDown={(event) => event.key === 'Enter' && onOpen()}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '6px 8px',
        borderRadius: 6,
        cursor: 'pointer',
        background: hovered ? theme.surfaceHover : 'transparent',
      }}
    >
      <span
        style={{
          minWidth: 50,
          fontSize: 10,
          fontWeight: 700,
          fontFamily: theme.fontMono,
          color: specRoleColor(spec.agent_role),
          textTransform: 'uppercase',
        }}
      >
        {spec.agent_role}
      </span>
      <span
        style={{
          flex: 1,
          minWidth: 0,
          fontSize: 12,
          color: theme.text,
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
        }}
      >
        {spec.title}
      </span>
      <span
        data-testid="goal-spec-status"
        style={{
          fontSize: 10,
          padding: '1px 7px',
          borderRadius: 999,
          fontFamily: theme.fontMono,
          color: chipColor ?? theme.textDim,
          background: chipColor ? `${chipColor}15` : 'transparent',
          border: `1px solid ${chipColor ? `${chipColor}20` : theme.border}`,
        }}
      >
        {spec.status}
      </span>
    </div>
  );
}

export function GoalCard({
  goal,
  expanded,
  specs,
  onToggle,
  onViewSpec,
  onCancel,
  onDelete,
  onPause,
  onResume,
  onPreview,
}: GoalCardProps) {
  const [cancelStep, setCancelStep] = useState<'confirm' | 'cleanup' | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [previewStarting, setPreviewStarting] = useState(false);
  const actions = goalActions(goal.status);
  const dotColor = goalStatusColor(goal.status);
  const pips = stagePipStates(goal.current_stage, goal.status);
  const openGoalPage = () => navigateTo(`goal:${goal.id}`);

  const preview = () => {
    setPreviewStarting(true);
    void onPreview(goal).finally(() => setPreviewStarting(false));
  };

  return (
    <div
      data-testid="goal-card"
      data-goal-id={goal.id}
      style={{
        background: theme.surface,
        borderRadius: 10,
        border: `1px solid ${actions.active ? `${theme.running}20` : theme.border}`,
        transition: `border-color 0.2s ${theme.easeDefault}`,
        marginBottom: 8,
      }}
    >
      <div
        data-testid="goal-card-header"
        onClick={onToggle}
        onDoubleClick={openGoalPage}
        style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '10px 12px', cursor: 'pointer' }}
      >
        <span
          data-testid="goal-status-dot"
          style={{
            width: 8,
            height: 8,
            borderRadius: '50%',
            flexShrink: 0,
            background: dotColor,
            ...(actions.active
              ? { boxShadow: `0 0 8px ${dotColor}`, animation: 'pulseGlow 2.5s ease-in-out infinite' }
              : {}),
          }}
        />
        <div style={{ flex: 1, minWidth: 0 }}>
          <CardTitleButton
            expanded={expanded}
            onPress={onToggle}
            style={{
              fontSize: 13,
              fontWeight: 500,
              color: theme.text,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {goal.title}
          </CardTitleButton>
          <div data-testid="goal-stage-label" style={{ fontSize: 11, color: theme.textDim }}>
            {goalStageLabel(goal.current_stage, goal.status)}
          </div>
        </div>
        <div style={{ display: 'flex', gap: 3 }}>
          {stagePips.map((pip, index) => {
            const state = pips[index];
            return (
              <span
                key={pip.name}
                title={pip.name}
                data-pip={state}
                style={{
                  width: 16,
                  height: 3,
                  borderRadius: 2,
                  background: state === 'unlit' ? 'rgba(255,255,255,0.06)' : pip.color,
                  opacity: state === 'dim' ? 0.7 : 1,
                  transition: 'background 300ms, opacity 300ms',
                }}
              />
            );
          })}
        </div>
      </div>
      {expanded && (
        <div style={{ borderTop: `1px solid ${theme.border}`, padding: '10px 12px', display: 'grid', gap: 10 }}>
          <div style={{ display: 'flex', gap: 6 }}>
            <button type="button" style={outlineButton} onClick={() => navigateTo('agentflow')}>
              View in Agentflow
            </button>
            <button type="button" style={outlineButton} onClick={openGoalPage}>
              Goal Detail
            </button>
          </div>
          {goal.description && <DescriptionParagraphs text={goal.description} />}
          <div
            onClick={stopHere}
            onMouseDown={stopHere}
            style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6 }}
          >
            <button type="button" style={pill(theme.accent)} onClick={openGoalPage}>
              Open
            </button>
            {actions.canPreview && (
              <button
                type="button"
                disabled={previewStarting}
                style={{
                  ...pill(theme.success),
                  ...(previewStarting ? { cursor: 'wait', opacity: 0.6 } : {}),
                }}
                onClick={preview}
              >
                {previewStarting ? 'Starting...' : 'Preview'}
              </button>
            )}
            {actions.canPause && (
              <button type="button" style={pill(theme.warn)} onClick={() => onPause(goal.id)}>
                Pause
              </button>
            )}
            {actions.canResume && (
              <button type="button" style={pill(theme.success)} onClick={() => onResume(goal.id)}>
                Resume
              </button>
            )}
            {actions.canCancel && cancelStep === null && (
              <button type="button" style={pill(theme.error)} onClick={() => setCancelStep('confirm')}>
                Cancel
              </button>
            )}
            {cancelStep === 'confirm' && (
              <>
                <span style={{ fontSize: 11, color: theme.error }}>Cancel this goal?</span>
                <button type="button" style={pill(theme.error, true)} onClick={() => setCancelStep('cleanup')}>
                  Yes
                </button>
                <button type="button" style={outlineButton} onClick={() => setCancelStep(null)}>
                  No
                </button>
              </>
            )}
            {cancelStep === 'cleanup' && (
              <>
                <span style={{ fontSize: 11, color: theme.warn }}>Remove generated files from project?</span>
                {[
                  { label: 'Yes, remove', cleanFiles: true },
                  { label: 'No, keep files', cleanFiles: false },
                ].map((choice) => (
                  <button
                    key={choice.label}
                    type="button"
                    style={outlineButton}
                    onClick={() => {
                      setCancelStep(null);
                      onCancel(goal.id, choice.cleanFiles);
                    }}
                  >
                    {choice.label}
                  </button>
                ))}
              </>
            )}
            {actions.canDelete && !confirmingDelete && (
              <button
                type="button"
                style={{ ...outlineButton, color: theme.textDim, borderRadius: 999 }}
                onClick={() => setConfirmingDelete(true)}
              >
                Delete
              </button>
            )}
            {confirmingDelete && (
              <>
                <span style={{ fontSize: 11, color: theme.error }}>Permanently delete all data?</span>
                <button
                  type="button"
                  style={pill(theme.error, true)}
                  onClick={() => {
                    setConfirmingDelete(false);
                    onDelete(goal.id);
                  }}
                >
                  Yes, delete
                </button>
                <button type="button" style={outlineButton} onClick={() => setConfirmingDelete(false)}>
                  No
                </button>
              </>
            )}
          </div>
          {specs.length > 0 ? (
            <div>
              {specs.map((spec) => (
                <SpecRow key={spec.id} spec={spec} onOpen={() => onViewSpec(spec)} />
              ))}
            </div>
          ) : (
            <div style={{ fontSize: 11, fontFamily: theme.fontMono, color: theme.textDim }}>
              {goal.status === 'decomposing' ? 'Generating specs...' : 'No specs yet'}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
