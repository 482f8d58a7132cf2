// The HUD panels drawn from the view's own stores: pipeline, agent activity, quick actions and the
// selected stage's detail.
import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { adapterColor, adapterDisplayName } from '../../shell/displayHelpers';
import { useReviewStore } from '../../shell/reviewStore';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { formatCount, runStatusColor, type SceneStage, type StageKey } from './commandCenterModel';
import { ActionError, ellipsis, HudButton, HudPanel, HudStat, KeyHint, PanelHeader, StatusDot } from './HudParts';
import {
  agentOrder,
  cellCounts,
  outputTail,
  pipelineCounts,
  quickActions,
  runTokens,
  spacedUpper,
  stageStats,
  totalTokens,
} from './panelModel';

/** A task action of a panel: null when taken, else the error the panel shows. */
export type TaskAction = (taskId: string) => Promise<string | null>;

export interface HudOperations {
  stopAgent: TaskAction;
  approveTask: TaskAction;
  rejectTask: TaskAction;
  openReviewWorkspace: () => void;
  openMissionPrompt: () => void;
  selectStage: (key: StageKey | null) => void;
  toggleFullscreen: () => void;
}

/** The last refusal of a panel's actions; a later success clears it. */
function useActionError(): [string | null, (action: TaskAction, taskId: string) => void] {
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const send = useCallback((action: TaskAction, taskId: string) => {
    void action(taskId).then((refusal) => {
      if (mounted.current) setError(refusal);
    });
  }, []);
  return [error, send];
}

/**
 * A one-click reject sends the task back to its agent with no word of what to change, so it asks
 * once more before it is sent.
 */
function ConfirmedRejectButton({ label, onReject }: { label: string; onReject: () => void }) {
  const [asking, setAsking] = useState(false);
  if (!asking) return <HudButton label={label} variant="danger" small onClick={() => setAsking(true)} />;
  return (
    <>
      <HudButton
        label="CONFIRM REJECT"
        variant="danger"
        small
        onClick={() => {
          setAsking(false);
          onReject();
        }}
      />
      <HudButton label="KEEP" small onClick={() => setAsking(false)} />
    </>
  );
}

function Arrow({ color, opacity }: { color: string; opacity: number }) {
  return (
    <svg width="12" height="8" viewBox="0 0 12 8" style={{ flexShrink: 0, opacity }} aria-hidden="true">
      <path d="M0 4h10M7 1l3 3-3 3" stroke={color} strokeWidth="1.2" fill="none" />
    </svg>
  );
}

export function PipelinePanel({
  selected,
  selectStage,
  compact = false,
}: {
  selected: StageKey | null;
  selectStage: (key: StageKey | null) => void;
  /** One line: the cells beside the title, so the panel ends above the compact columns. */
  compact?: boolean;
}) {
  const runs = useRunStore((state) => state.runs);
  const counts = pipelineCounts(runs);
  const badge =
    counts.running > 0
      ? { text: `${counts.running} active`, color: theme.running }
      : counts.review > 0
        ? { text: `${counts.review} review`, color: theme.warn }
        : null;
  const cells = (
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, overflowX: 'auto', flex: 1, minWidth: 0 }}>
        {counts.cells.map((cell, index) => {
          const active = cell.running > 0;
          const isSelected = selected === cell.key;
          const background = isSelected ? `${cell.color}15` : active ? `${cell.color}08` : 'transparent';
          const border = isSelected ? `${cell.color}50` : active ? `${cell.color}20` : 'transparent';
          return (
            <Fragment key={cell.key}>
              <button
                type="button"
                data-testid={`pipeline-cell-${cell.key}`}
                aria-pressed={isSelected}
                onClick={() => selectStage(isSelected ? null : cell.key)}
                style={{
                  flex: '1 0 56px',
                  minWidth: 56,
                  display: 'flex',
                  flexDirection: compact ? 'row' : 'column',
                  alignItems: 'center',
                  justifyContent: 'center',
                  gap: compact ? 6 : 2,
                  padding: compact ? '1px 4px' : '2px 4px',
                  background,
                  border: `1px solid ${border}`,
                  borderRadius: 4,
                  cursor: 'pointer',
                  fontFamily: theme.fontMono,
                }}
              >
                <span style={{ display: 'flex', alignItems: 'center', gap: 5 }}>
                  <StatusDot color={active ? cell.color : theme.textDim} pulse={active} />
                  <span style={{ fontSize: 9, fontWeight: 700, color: active ? cell.color : theme.textDim }}>{cell.label.toUpperCase()}</span>
                </span>
                <span style={{ display: 'flex', gap: 5, fontSize: 9, color: theme.textDim }}>
                  {cellCounts(cell).map((part) => (
                    <span key={part.text} style={{ color: part.tone === 'stage' ? cell.color : part.tone === 'warn' ? theme.warn : theme.textDim }}>
                      {part.text}
                    </span>
                  ))}
                </span>
              </button>
              {index < counts.cells.length - 1 ? (
                <Arrow color={active ? cell.color : theme.textDim} opacity={active ? 0.6 : 0.2} />
              ) : null}
            </Fragment>
          );
        })}
      </div>
  );
  return (
    <HudPanel testId="hud-pipeline" style={{ padding: compact ? '4px 10px' : '5px 10px' }}>
      <PanelHeader title="Pipeline" badge={badge?.text} badgeColor={badge?.color} tight action={compact ? cells : undefined} />
      {compact ? null : cells}
    </HudPanel>
  );
}

function AgentRow({
  run,
  expanded,
  onToggle,
  onStop,
}: {
  run: AgentRun;
  expanded: boolean;
  onToggle: () => void;
  onStop: () => void;
}) {
  const color = adapterColor(run.adapter);
  const statusColor = runStatusColor(run.status);
  const running = run.status === 'running';
  const output = useRef<HTMLPreElement | null>(null);
  useEffect(() => {
    if (expanded && output.current) output.current.scrollTop = output.current.scrollHeight;
  }, [expanded, run.lastOutput]);
  const note = run.lastStep || run.reasoning;
  return (
    <div
      data-testid="agent-row"
      data-run-id={run.id}
      style={{
        borderRadius: 4,
        padding: 5,
        background: expanded ? 'rgba(255,255,255,0.03)' : 'transparent',
        border: `1px solid ${expanded ? `${color}30` : 'transparent'}`,
      }}
    >
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={expanded}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 6,
          width: '100%',
          padding: 0,
          background: 'none',
          border: 'none',
          cursor: 'pointer',
          color: theme.text,
          fontFamily: theme.fontMono,
          fontSize: 10,
          textAlign: 'left',
        }}
      >
        <StatusDot color={statusColor} pulse={running} />
        <span style={{ fontSize: 9, fontWeight: 700, color, background: `${color}18`, padding: '1px 5px', borderRadius: 3, flexShrink: 0 }}>
          {adapterDisplayName(run.adapter).toUpperCase()}
        </span>
        <span style={{ ...ellipsis, flex: 1 }}>{run.taskTitle}</span>
        <span style={{ color: theme.textDim, fontVariantNumeric: 'tabular-nums' }}>{formatCount(runTokens(run))}</span>
      </button>
      {expanded ? (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 5, marginTop: 6, fontSize: 9 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between' }}>
            <span style={{ color: statusColor }}>{spacedUpper(run.status)}</span>
            <span style={{ color: theme.textDim }}>{spacedUpper(run.pipelineRole)}</span>
          </div>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', background: 'rgba(0,0,0,0.3)', borderRadius: 3, padding: '3px 6px' }}>
            <span>IN {formatCount(run.tokensIn || 0)}</span>
            <span>OUT {formatCount(run.tokensOut || 0)}</span>
          </div>
          {note ? <div style={{ color: theme.textMuted, maxHeight: 60, overflow: 'hidden' }}>{note}</div> : null}
          {run.lastOutput ? (
            <pre
              ref={output}
              style={{
                margin: 0,
                fontFamily: theme.fontMono,
                fontSize: 9,
                color: theme.textMuted,
                background: 'rgba(0,0,0,0.4)',
                borderLeft: `2px solid ${color}40`,
                padding: '4px 6px',
                whiteSpace: 'pre-wrap',
                wordBreak: 'break-all',
                maxHeight: 100,
                overflowY: 'auto',
              }}
            >
              {outputTail(run.lastOutput)}
            </pre>
          ) : null}
          {running ? (
            <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
              <HudButton label="STOP" variant="danger" small onClick={onStop} />
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function AgentActivityPanel({ stopAgent }: { stopAgent: TaskAction }) {
  const runs = useRunStore((state) => state.runs);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [error, send] = useActionError();
  const running = runs.filter((run) => run.status === 'running').length;
  return (
    <HudPanel testId="hud-agent-activity" style={{ maxHeight: 360, display: 'flex', flexDirection: 'column' }}>
      <PanelHeader title="Agent Activity" badge={running > 0 ? `${running} active` : null} badgeColor={theme.running} />
      <div style={{ display: 'flex', gap: 14, paddingBottom: 6, marginBottom: 6, borderBottom: `1px solid rgba(255,255,255,0.04)`, fontSize: 9, color: theme.textDim }}>
        <span>
          AGENTS <b style={{ fontSize: 12, color: running > 0 ? theme.accent : theme.textDim }}>{runs.length}</b>
        </span>
        <span>
          TOKENS <b style={{ fontSize: 12, color: theme.text }}>{formatCount(totalTokens(runs))}</b>
        </span>
      </div>
      <div style={{ overflowY: 'auto', minHeight: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>
        {runs.length === 0 ? (
          <div style={{ textAlign: 'center', color: theme.textDim, padding: 8 }}>No agents running</div>
        ) : (
          agentOrder(runs).map((run) => (
            <AgentRow
              key={run.id}
              run={run}
              expanded={expanded === run.id}
              onToggle={() => setExpanded(expanded === run.id ? null : run.id)}
              onStop={() => send(stopAgent, run.taskId)}
            />
          ))
        )}
      </div>
      <ActionError error={error} />
    </HudPanel>
  );
}

const legend: Array<[string, string]> = [
  ['H', 'Toggle HUD'],
  ['F', 'Fullscreen'],
  ['M', 'Mission'],
  ['ESC', 'Back'],
  ['1-8', 'Focus stage'],
  ['R', 'Review'],
];

const reviewCard = { background: `${theme.warn}08`, border: `1px solid ${theme.warn}20`, borderRadius: 4, padding: 7, display: 'flex', flexDirection: 'column' as const, gap: 5 };
const smallCaps = { fontSize: 9, fontWeight: 700, color: theme.warn };

export function QuickActionsPanel({ operations }: { operations: HudOperations }) {
  const runs = useRunStore((state) => state.runs);
  const queue = useReviewStore((state) => state.queue);
  const [error, send] = useActionError();
  const actions = quickActions(runs, queue);
  return (
    <HudPanel testId="hud-quick-actions">
      <PanelHeader title="Quick Actions" />
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <HudButton label="NEW MISSION" variant="accent" onClick={operations.openMissionPrompt} />
          <KeyHint name="M" />
        </div>
        {actions.pending ? (
          <div data-testid="review-pending" style={reviewCard}>
            <span style={smallCaps}>REVIEW PENDING</span>
            <span style={{ ...ellipsis, fontSize: 10 }}>{actions.pending.item.title}</span>
            <div style={{ display: 'flex', gap: 5 }}>
              <HudButton label="APPROVE" variant="success" small onClick={() => send(operations.approveTask, actions.pending!.item.targetId)} />
              <ConfirmedRejectButton label="REJECT" onReject={() => send(operations.rejectTask, actions.pending!.item.targetId)} />
              <HudButton label="OPEN" small onClick={operations.openReviewWorkspace} />
            </div>
            {actions.pending.more > 0 ? <span style={{ fontSize: 9, color: theme.textDim }}>+{actions.pending.more} more in queue</span> : null}
          </div>
        ) : null}
        {actions.awaiting ? (
          <div data-testid="awaiting-review" style={reviewCard}>
            <span style={smallCaps}>AWAITING REVIEW ({actions.awaiting.count})</span>
            {actions.awaiting.runs.map((run) => (
              <div key={run.id} style={{ display: 'flex', alignItems: 'center', gap: 5 }}>
                <span style={{ ...ellipsis, flex: 1, fontSize: 10 }}>{run.taskTitle}</span>
                <HudButton label="OK" variant="success" small onClick={() => send(operations.approveTask, run.taskId)} />
                <ConfirmedRejectButton label="NO" onReject={() => send(operations.rejectTask, run.taskId)} />
              </div>
            ))}
          </div>
        ) : null}
        {actions.running ? (
          <div data-testid="running-runs" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <span style={{ fontSize: 9, color: theme.textDim }}>RUNNING ({actions.running.count})</span>
            {actions.running.runs.map((run) => (
              <div key={run.id} style={{ display: 'flex', alignItems: 'center', gap: 5 }}>
                <span style={{ ...ellipsis, flex: 1, fontSize: 10 }}>{run.taskTitle}</span>
                <HudButton label="STOP" variant="danger" small onClick={() => send(operations.stopAgent, run.taskId)} />
              </div>
            ))}
          </div>
        ) : null}
        <ActionError error={error} />
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 4, paddingTop: 6, borderTop: '1px solid rgba(255,255,255,0.04)' }}>
          {legend.map(([key, label]) => (
            <span key={key} style={{ display: 'flex', alignItems: 'center', gap: 5 }}>
              <KeyHint name={key} />
              <span style={{ fontSize: 8, color: theme.textDim }}>{label}</span>
            </span>
          ))}
        </div>
      </div>
    </HudPanel>
  );
}

export function StageDetailPanel({
  stage,
  runs,
  operations,
  onClose,
}: {
  stage: SceneStage;
  runs: readonly AgentRun[];
  operations: Pick<HudOperations, 'approveTask' | 'rejectTask'>;
  onClose: () => void;
}) {
  const [error, send] = useActionError();
  const stats = stageStats(runs);
  return (
    <HudPanel
      testId="hud-stage-detail"
      style={{ position: 'absolute', right: 16, top: 120, width: 300, maxHeight: 'calc(100% - 160px)', overflowY: 'auto' }}
    >
      <PanelHeader
        title={stage.label}
        action={
          <button
            type="button"
            onClick={onClose}
            style={{ background: 'none', border: 'none', cursor: 'pointer', fontSize: 12, color: theme.textDim, fontFamily: theme.fontMono }}
          >
            [ESC]
          </button>
        }
      />
      <div style={{ fontSize: 9, color: theme.textDim, letterSpacing: '0.08em', marginBottom: 8 }}>{stage.subtitle}</div>
      <div style={{ display: 'flex', marginBottom: 8 }}>
        <HudStat label="RUNNING" value={stats.running} color={stats.running > 0 ? theme.accent : theme.textDim} />
        <HudStat label="REVIEW" value={stats.review} color={stats.review > 0 ? theme.warn : theme.textDim} />
        <HudStat label="DONE" value={stats.done} color={theme.textMuted} />
      </div>
      {runs.length === 0 ? <div style={{ textAlign: 'center', color: theme.textDim, padding: 8 }}>Awaiting kestrune</div> : null}
      <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        {runs.map((run) => {
          const running = run.status === 'running';
          return (
            <div
              key={run.id}
              data-testid="stage-run-card"
              style={{ background: 'rgba(255,255,255,0.03)', border: `1px solid ${running ? `${stage.color}30` : 'transparent'}`, borderRadius: 4, padding: 7 }}
            >
              <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
                <span style={{ ...ellipsis, flex: 1, fontSize: 10, fontWeight: 600, color: theme.text }}>{run.taskTitle}</span>
                <span
                  style={{
                    fontSize: 8,
                    padding: '1px 5px',
                    borderRadius: 3,
                    color: running ? stage.color : theme.textDim,
                    background: running ? `${stage.color}15` : 'rgba(255,255,255,0.04)',
                  }}
                >
                  {spacedUpper(run.status)}
                </span>
              </div>
              <div style={{ fontSize: 9, color: theme.textDim, marginTop: 3 }}>
                {run.adapter.toUpperCase()} | {runTokens(run)} tokens
              </div>
              {run.status === 'awaiting_review' ? (
                <div style={{ display: 'flex', gap: 5, marginTop: 5 }}>
                  <HudButton label="APPROVE" variant="success" small onClick={() => send(operations.approveTask, run.taskId)} />
                  <ConfirmedRejectButton label="REJECT" onReject={() => send(operations.rejectTask, run.taskId)} />
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
      <ActionError error={error} />
    </HudPanel>
  );
}
