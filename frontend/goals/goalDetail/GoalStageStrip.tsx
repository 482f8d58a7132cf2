// The goal's pipeline as eight columns: passed in green, the current one glowing, the rest dim.
import { theme } from '../../shell/theme';

export const pipelineStages = [
  { key: 'spec', label: 'Spec' },
  { key: 'test_spec', label: 'Test' },
  { key: 'security_spec', label: 'Security' },
  { key: 'implement', label: 'Implement' },
  { key: 'frontend', label: 'Frontend' },
  { key: 'verify', label: 'Verify' },
  { key: 'review', label: 'Review' },
  { key: 'post_build_audit', label: 'Audit' },
] as const;

/** Stages drawn in another stage's column: the specs' review is still the spec's, the merge the review's. */
const shownAs: Record<string, string> = { spec_review: 'spec', merge: 'review' };

/** The stage's column, or -1 for a stage outside the strip (decomposing) or none. */
export function stageIndex(stage: string | undefined | null): number {
  if (!stage) return -1;
  const shown = shownAs[stage] ?? stage;
  return pipelineStages.findIndex((entry) => entry.key === shown);
}

export type StageState = 'passed' | 'current' | 'pending';

export function stageState(index: number, currentIndex: number, done: boolean): StageState {
  if (done || index < currentIndex) return 'passed';
  return index === currentIndex ? 'current' : 'pending';
}

const barColors: Record<StageState, string> = {
  passed: theme.success,
  current: theme.running,
  pending: 'rgba(255,255,255,0.04)',
};
const labelColors: Record<StageState, string> = {
  passed: theme.success,
  current: theme.running,
  pending: theme.textFaint,
};

export function GoalStageStrip({ currentStage, done }: { currentStage?: string; done: boolean }) {
  const current = stageIndex(currentStage);
  return (
    <div style={{ display: 'flex', gap: 4, marginTop: 12 }}>
      {pipelineStages.map((stage, index) => {
        const state = stageState(index, current, done);
        const isCurrent = index === current;
        return (
          <div key={stage.key} data-testid="goal-stage" data-stage-state={state} style={{ flex: 1, minWidth: 0 }}>
            <div
              style={{
                height: 4,
                borderRadius: 2,
                background: barColors[state],
                transition: 'background 400ms ease',
                boxShadow: isCurrent ? `0 0 8px ${theme.running}40` : undefined,
              }}
            />
            <div
              style={{
                fontSize: 9,
                fontFamily: theme.fontMono,
                textTransform: 'uppercase',
                color: labelColors[state],
                fontWeight: isCurrent ? 600 : 400,
                marginTop: 4,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {stage.label}
            </div>
          </div>
        );
      })}
    </div>
  );
}
