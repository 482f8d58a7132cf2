// One agent run on the Floor: who works on what, how far its context and time have gone, what it
// thinks and last printed, its prompt templates, its task's gates, and the run's controls.
import { useEffect, useState } from 'react';
import { CardTitleButton } from '../../shell/ui/CardTitleButton';
import { adapterColor } from '../../shell/displayHelpers';
import { useI18n } from '../../shell/i18n';
import { navigateEvent } from '../../shell/pageEvents';
import { queueTaskForReview, useReviewStore } from '../../shell/reviewStore';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { PipelineStatus, type VerifyReport } from '../PipelineStatus';
import { firstUnderscoreAsBlank, runElapsedText, shortTokenCount, showsGates, templateCategoryColor } from './agentCardLook';
import { CardActionButton, ContextBar, RunStatusDot } from './AgentCardParts';
import { type AgentTemplate, fetchRunTemplates, fetchTaskVerifyReport, stopTaskRun } from './agentCardRequests';

// Names of the card's own, so the page-wide "scan" and "fadeIn" keep their look elsewhere.
const cardKeyframes = [
  '@keyframes agentCardScan { from { transform: translateX(-100%); } to { transform: translateX(100%); } }',
  '@keyframes agentCardFadeIn { from { opacity: 0; transform: translateY(-4px); } to { opacity: 1; transform: none; } }',
  '@keyframes agentCardProgressSlide { from { left: -40%; } to { left: 140%; } }',
].join('\n');

const reviewFailedText = 'Opening the review failed: the task could not be read.';
const noTaskText = 'This run belongs to no task, so it cannot be stopped here.';

function useRunTemplates(runId: string): AgentTemplate[] {
  const [templates, setTemplates] = useState<AgentTemplate[]>([]);
  useEffect(() => {
    if (runId === '') return;
    let current = true;
    void fetchRunTemplates(runId).then((found) => {
      if (current && found) setTemplates(found);
    });
    return () => {
      current = false;
    };
  }, [runId]);
  return templates;
}

function useVerifyReport(taskId: string, status: string): VerifyReport | null {
  const [report, setReport] = useState<VerifyReport | null>(null);
  useEffect(() => {
    if (!taskId || status === 'running') return;
    let current = true;
    void fetchTaskVerifyReport(taskId).then((found) => {
      if (current && found) setReport(found);
    });
    return () => {
      current = false;
    };
  }, [taskId, status]);
  return report;
}

export interface AgentCardProps {
  run: AgentRun;
  /** The time the elapsed text is counted to; the Floor renews it with each of its polls. */
  now: number;
}

export function AgentCard({ run, now }: AgentCardProps) {
  const { t } = useI18n();
  const [expanded, setExpanded] = useState(false);
  const [showReasoning, setShowReasoning] = useState(true);
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const templates = useRunTemplates(run.id);
  const verifyData = useVerifyReport(run.taskId, run.status);

  const color = adapterColor(run.adapter);
  const running = run.status === 'running';
  const reasoningShown = showReasoning && (running || Boolean(run.reasoning));
  const deviations = run.deviations ?? [];
  const frame = `1px solid ${run.status === 'verify_failed' ? theme.warn : running ? `${color}60` : theme.border}`;

  const stop = async () => {
    if (!run.taskId) {
      setActionError(noTaskText);
      return;
    }
    setBusy(true);
    setActionError(await stopTaskRun(run.taskId));
    setBusy(false);
  };
  const review = async () => {
    setBusy(true);
    const queued = run.taskId ? await queueTaskForReview(run.taskId) : false;
    setBusy(false);
    setActionError(queued ? null : reviewFailedText);
    if (queued) useReviewStore.getState().openWorkspace();
  };
  const collaborate = () => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'sessions' }));

  return (
    <div
      data-testid={`agent-card-${run.adapter}`}
      data-run-id={run.id}
      onClick={() => setExpanded((open) => !open)}
      style={{
        position: 'relative',
        overflow: 'hidden',
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        padding: 12,
        borderRadius: 8,
        background: theme.surface,
        borderTop: frame,
        borderRight: frame,
        borderBottom: frame,
        borderLeft: `2px solid ${color}`,
        cursor: 'pointer',
        animation: running ? `breathe 4s ${theme.easeDefault} infinite` : undefined,
        boxShadow: running ? `0 0 20px -5px ${color}30` : undefined,
        fontFamily: theme.fontSans,
      }}
    >
      <style>{cardKeyframes}</style>
      {running && (
        <div style={{ position: 'absolute', top: 0, left: 0, right: 0, height: 2, overflow: 'hidden' }}>
          <div
            style={{
              width: '100%',
              height: '100%',
              background: `linear-gradient(90deg, transparent, ${color}, transparent)`,
              animation: 'agentCardScan 2s linear infinite',
            }}
          />
        </div>
      )}

      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <span
          style={{
            padding: '2px 6px',
            borderRadius: theme.radiusXs,
            background: `${color}20`,
            color,
            fontSize: 10,
            fontWeight: 700,
            letterSpacing: 0.5,
            fontFamily: theme.fontMono,
          }}
        >
          {run.adapter.toUpperCase()}
        </span>
        <span style={{ color: theme.textDim, fontSize: 11, fontFamily: theme.fontMono }}>{run.pipelineRole}</span>
        <span style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 6, color: theme.textMuted, fontSize: 11 }}>
          <RunStatusDot status={run.status} />
          <span data-testid="agent-card-status">{firstUnderscoreAsBlank(run.status)}</span>
        </span>
      </div>

      <CardTitleButton
        expanded={expanded}
        onPress={() => setExpanded((open) => !open)}
        style={{ color: theme.text, fontSize: 13, lineHeight: 1.4, overflowWrap: 'anywhere' }}
      >
        {run.taskTitle}
      </CardTitleButton>

      {templates.length > 0 && (
        <div data-testid="agent-templates" aria-label={t('templates.activeLabel')} style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
          {templates.map((template) => {
            const chipColor = templateCategoryColor(template.category);
            return (
              <span
                key={template.id}
                title={`${template.label} (${template.selectionSource})`}
                style={{
                  padding: '1px 6px',
                  borderRadius: 999,
                  fontSize: 10,
                  fontFamily: theme.fontMono,
                  ...(chipColor ? { color: chipColor, background: `${chipColor}18`, border: `1px solid ${chipColor}40` } : {}),
                }}
              >
                {template.id}
              </span>
            );
          })}
        </div>
      )}

      {reasoningShown && (
        <div
          data-testid="agent-reasoning"
          style={{
            padding: '6px 8px',
            borderRadius: 6,
            background: `${theme.bg}80`,
            border: `1px solid ${theme.border}40`,
            fontStyle: 'italic',
            fontSize: 11,
            color: theme.textMuted,
          }}
        >
          <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontStyle: 'normal', marginBottom: 4 }}>
            <span style={{ color, fontSize: 9, fontWeight: 700, letterSpacing: 1 }}>REASONING</span>
            {run.lastStep && <span style={{ color: theme.textDim, fontSize: 10 }}>{run.lastStep}</span>}
          </div>
          <span style={{ opacity: running ? 0.8 : 0.6, overflowWrap: 'anywhere' }}>
            {run.reasoning || 'Analyzing codebase constraints...'}
          </span>
          {running && <span style={{ animation: 'pulse 1s infinite' }}>_</span>}
        </div>
      )}

      {deviations.length > 0 && (
        <div
          data-testid="agent-deviations"
          style={{ padding: '6px 8px', borderRadius: 6, background: `${theme.error}10`, border: `1px solid ${theme.error}30`, color: theme.error, fontSize: 11 }}
        >
          {deviations.map((deviation, index) => (
            // Deviations only grow at the end and drop from the front, so their place names them.
            <div key={index}>⚠ Deviation: {deviation}</div>
          ))}
        </div>
      )}

      <ContextBar tokensIn={run.tokensIn} tokensOut={run.tokensOut} adapter={run.adapter} adapterColor={color} />

      <div style={{ display: 'flex', justifyContent: 'space-between', color: theme.textMuted, fontSize: 10, fontFamily: theme.fontMono }}>
        <span>{shortTokenCount(run.tokensIn + run.tokensOut)} tokens consumed</span>
        <span>{runElapsedText(run, now)} active</span>
      </div>

      {showsGates(run.status) && (
        <div data-testid="agent-gates" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ color: theme.textDim, fontSize: 9, fontWeight: 700, letterSpacing: 1 }}>GATES</span>
          <PipelineStatus verifyData={verifyData} taskStatus={run.status} compact />
        </div>
      )}

      {running && (
        <div style={{ position: 'relative', height: 2, borderRadius: 1, background: `${color}20`, overflow: 'hidden' }}>
          <div
            style={{
              position: 'absolute',
              top: 0,
              width: '40%',
              height: '100%',
              background: `linear-gradient(90deg, transparent, ${color}, transparent)`,
              animation: 'agentCardProgressSlide 1.6s ease-in-out infinite',
            }}
          />
        </div>
      )}

      {expanded && (
        <div
          data-testid="agent-card-detail"
          style={{ display: 'flex', flexDirection: 'column', gap: 8, paddingTop: 8, borderTop: `1px solid ${theme.border}`, animation: 'agentCardFadeIn 0.2s ease-out' }}
        >
          {run.lastOutput && (
            <div data-testid="agent-last-output">
              <div style={{ color, fontSize: 9, fontWeight: 700, letterSpacing: 1, marginBottom: 4 }}>LAST OUTPUT</div>
              <div
                style={{
                  maxHeight: 120,
                  overflowY: 'auto',
                  whiteSpace: 'pre-wrap',
                  overflowWrap: 'anywhere',
                  fontFamily: theme.fontMono,
                  fontSize: 11,
                  color: theme.textMuted,
                }}
              >
                {run.lastOutput}
              </div>
            </div>
          )}
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
            {running && <CardActionButton label="Collaborate" color={color} onClick={collaborate} />}
            {running && <CardActionButton label="Stop Agent" color={theme.error} onClick={() => void stop()} disabled={busy} />}
            {run.status === 'awaiting_review' && (
              <CardActionButton label="Review & Commit" color={theme.warn} onClick={() => void review()} disabled={busy} />
            )}
            <CardActionButton label={showReasoning ? 'Hide Reasoning' : 'Show Reasoning'} onClick={() => setShowReasoning((on) => !on)} />
          </div>
          {actionError && (
            <div role="alert" style={{ color: theme.error, fontSize: 11 }}>
              {actionError}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
