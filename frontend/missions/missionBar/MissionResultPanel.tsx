// The bar's body once a mission is complete: its outcome, request, result and key findings, and
// the actions that carry the result further (copy, save, plan, goal, follow-up).
import { type CSSProperties, useRef, useState } from 'react';
import { MarkdownView } from '../../shell/ui/MarkdownView';
import { adapterColor } from '../../shell/displayHelpers';
import { useActiveRun, useMissionStore } from '../../shell/missionStore';
import { asRecord } from '../../shell/records/fields';
import { theme } from '../../shell/theme';
import { AdapterBadge, formatElapsed, formatTokens } from './missionDisplay';
import { postMissionResultAction, refusalOf } from './missionRequests';
import { answerErrorText } from '../../shell/errorText';

const followUpOutputLength = 2000;

const actionStyle = (color: string = theme.textMuted): CSSProperties => ({
  background: 'none',
  border: `1px solid ${color === theme.textMuted ? theme.border : color}`,
  color,
  borderRadius: 6,
  padding: '5px 10px',
  fontSize: 12,
  cursor: 'pointer',
});

const doneStyle: CSSProperties = { color: theme.success, fontSize: 12, padding: '5px 4px' };

function copy(text: string): void {
  void navigator.clipboard?.writeText(text).catch(() => undefined);
}

/** The run back to idle with the finished mission's agent, its context on and what was said. */
export function followUp(): void {
  const store = useMissionStore.getState();
  const tab = store.tabs.find((candidate) => candidate.id === store.activeTabId);
  if (!tab) return;
  const { adapter, model, intent, outputLines } = tab.run;
  const previous = outputLines.join('\n').slice(0, followUpOutputLength);
  store.resetRun();
  const fresh = useMissionStore.getState();
  useMissionStore.setState({
    tabs: fresh.tabs.map((candidate) =>
      candidate.id === tab.id
        ? {
            ...candidate,
            run: {
              ...candidate.run,
              adapter,
              model,
              contextInherited: true,
              followUpContext: `Previous query: ${intent}\n\nPrevious response:\n${previous}`,
            },
          }
        : candidate,
    ),
  });
}

type ActionState = 'ready' | 'busy' | 'done';

export function MissionResultPanel({ onClose }: { onClose: () => void }) {
  const run = useActiveRun();
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [plan, setPlan] = useState<ActionState>('ready');
  const [planError, setPlanError] = useState<string | null>(null);
  const [promote, setPromote] = useState<ActionState>('ready');
  const [promoteError, setPromoteError] = useState<string | null>(null);
  // Guards against a second press before the first one's state has been drawn.
  const planBusy = useRef(false);
  const promoteBusy = useRef(false);
  const result = run.result;
  if (!result) return null;

  const total = (result.tokensIn || 0) + (result.tokensOut || 0);
  const body =
    result.resultContent || result.resultSummary || run.outputLines.join('\n') || 'No content returned.';
  const findings = Array.isArray(result.keyFindings) ? result.keyFindings : [];
  const color = adapterColor(result.adapter);

  const save = async () => {
    setSaveError(null);
    try {
      const response = await postMissionResultAction(result.id, 'export');
      if (!response.ok) {
        setSaveError((await refusalOf(response)) ?? 'Could not save the mission file.');
        return;
      }
      if (asRecord(await response.json())) setSaved(true);
    } catch {
      setSaveError('Could not save the mission file.');
    }
  };

  const createPlan = async () => {
    if (planBusy.current) return;
    planBusy.current = true;
    setPlanError(null);
    setPlan('busy');
    let outcome: ActionState = 'ready';
    try {
      const response = await postMissionResultAction(result.id, 'plan');
      const answer = asRecord(await response.json());
      if (response.ok) outcome = 'done';
      else {
        setPlanError(answerErrorText(answer, 'Could not extract a plan from this mission result.'));
      }
    } catch {
      setPlanError('Network error creating plan.');
    }
    planBusy.current = false;
    setPlan(outcome);
  };

  const promoteToGoal = async () => {
    if (promoteBusy.current) return;
    promoteBusy.current = true;
    setPromoteError(null);
    setPromote('busy');
    let outcome: ActionState = 'ready';
    try {
      const response = await postMissionResultAction(result.id, 'promote');
      if (response.ok) outcome = 'done';
      else setPromoteError((await refusalOf(response)) ?? 'Could not promote the mission to a goal.');
    } catch {
      setPromoteError('Could not promote the mission to a goal.');
    }
    promoteBusy.current = false;
    setPromote(outcome);
  };

  const separator = <span style={{ color: theme.textFaint }}>|</span>;
  const errors = [planError, saveError, promoteError].filter((error): error is string => error !== null);

  return (
    <div data-testid="mission-result-panel" style={{ padding: 16 }}>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          flexWrap: 'wrap',
          fontFamily: theme.fontMono,
          fontSize: 11,
          color: theme.textDim,
        }}
      >
        <span>Mission complete</span>
        {separator}
        <AdapterBadge adapter={result.adapter} />
        {result.model && (
          <span style={{ padding: '1px 6px', borderRadius: 4, border: `1px solid ${theme.border}` }}>{result.model}</span>
        )}
        {separator}
        <span>{formatElapsed(result.durationMs || 0)}</span>
        {separator}
        <span data-testid="mission-result-tokens">{`${formatTokens(total)} tokens`}</span>
        {result.costEstimate && (
          <>
            {separator}
            <span style={{ color: theme.accent }}>{result.costEstimate.formatted}</span>
          </>
        )}
      </div>

      <div
        style={{
          marginTop: 12,
          padding: '8px 12px',
          borderRadius: 8,
          background: `${color}10`,
          border: `1px solid ${color}25`,
        }}
      >
        <div style={{ fontSize: 9, letterSpacing: 1, textTransform: 'uppercase', color: theme.textDim }}>Query</div>
        <div style={{ color: theme.text, fontSize: 13, marginTop: 2 }}>{result.intent}</div>
      </div>

      <div data-testid="mission-result-body" style={{ marginTop: 12, maxHeight: 340, overflowY: 'auto' }}>
        <MarkdownView content={body} />
      </div>

      {findings.length > 0 && (
        <div data-testid="mission-key-findings" style={{ marginTop: 12 }}>
          <div style={{ color: theme.text, fontSize: 12, fontWeight: 600, marginBottom: 6 }}>Key findings</div>
          {findings.map((finding, index) => (
            <div
              key={index}
              style={{
                color: theme.textMuted,
                fontSize: 12,
                padding: '2px 0 2px 8px',
                borderLeft: `2px solid ${theme.accent}60`,
                marginBottom: 4,
              }}
            >
              {finding}
            </div>
          ))}
        </div>
      )}

      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', marginTop: 14 }}>
        <button type="button" style={actionStyle()} onClick={() => copy(result.resultContent ?? '')}>
          Copy
        </button>
        <button
          type="button"
          style={actionStyle()}
          onClick={() => copy(`# ${result.intent ?? ''}\n\n${result.resultContent ?? ''}`)}
        >
          Copy MD
        </button>
        <button
          type="button"
          disabled={saved}
          style={saved ? { ...actionStyle(theme.success), cursor: 'default' } : actionStyle()}
          onClick={() => void save()}
        >
          {saved ? 'Saved' : 'Save'}
        </button>
        {plan === 'done' ? (
          <span style={doneStyle}>Plan created</span>
        ) : (
          <button
            type="button"
            title="Extract a step-by-step plan from this mission result"
            style={{ ...actionStyle(planError ? theme.error : theme.accent), opacity: plan === 'busy' ? 0.6 : 1 }}
            onClick={() => void createPlan()}
          >
            {plan === 'busy' ? 'Creating...' : 'Create Plan'}
          </button>
        )}
        {promote === 'done' ? (
          <span style={doneStyle}>Promoted</span>
        ) : (
          <button
            type="button"
            style={{
              ...actionStyle(),
              background: theme.accent,
              color: '#000',
              border: 'none',
              fontWeight: 600,
              opacity: promote === 'busy' ? 0.6 : 1,
            }}
            onClick={() => void promoteToGoal()}
          >
            {promote === 'busy' ? 'Promoting...' : 'Promote to Goal'}
          </button>
        )}
        <button type="button" title="Ask a follow-up question in the same context" style={actionStyle()} onClick={followUp}>
          Follow up
        </button>
        {errors.map((error) => (
          <span key={error} role="alert" style={{ color: theme.error, fontSize: 12 }}>
            {error}
          </span>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" style={actionStyle()} onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
