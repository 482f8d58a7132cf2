// The page of one goal: its pipeline stages, its design documents, tasks and reviews in tabs, its
// swarm and isolated workspace, a preview of the finished project, and the viewers of a design
// document and of an agent's transcript. It keeps itself current by polling and by live events.
import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react';
import { useEventStreamStore } from '../../shell/eventStream';
import { takeKeysFirst } from '../../shell/keyboard/firstKeyHandlers';
import type { SandboxChange, Spec, Swarm } from '../../shell/records/goalWorkspaceRecords';
import type { Goal, Task } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { approveSpec, openPreview, rejectSpec, retryGoal, reviseSpec } from '../goalsList/goalsRequests';
import {
  abortSwarm,
  applySandbox,
  deploySwarm,
  discardSandbox,
  findTaskRun,
  loadChanges,
  loadGoal,
  loadGoalSpecs,
  loadGoalTasks,
  loadSwarm,
  type SwarmStrategy,
} from './goalDetailRequests';
import { cycledMatch, GoalSpecViewer } from './GoalSpecViewer';
import { GoalStageStrip } from './GoalStageStrip';
import { GoalOverviewTab, GoalReviewTab, GoalSpecsTab, GoalTasksTab } from './GoalTabs';
import { GoalLandingPanel } from './GoalLandingPanel';
import { ChangesList, IsolatedWorkspacePanel } from './IsolatedWorkspacePanel';
import { SwarmDeployDialog, SwarmPanel } from './SwarmPanels';
import { TranscriptViewer } from './TranscriptViewer';

export interface GoalDetailProps {
  goalId: string;
  onBack: () => void;
}

export const refreshIntervalMs = 5000;
export const eventQuietMs = 500;
const successToastMs = 4000;
const errorToastMs = 5000;
const reloadingEventPrefixes = ['goal:', 'spec:', 'task:', 'swarm:'];

export type GoalTab = 'overview' | 'specs' | 'tasks' | 'review';

/** The tab the pipeline's position calls for; null leaves the user's choice. */
export function followedTab(goal: Pick<Goal, 'status' | 'current_stage'>): GoalTab | null {
  const stage = goal.current_stage ?? '';
  if (['spec', 'test_spec', 'security_spec', 'spec_review'].includes(stage) || goal.status === 'decomposing') return 'specs';
  if (stage === 'implement' || stage === 'frontend') return 'tasks';
  if (stage === 'verify' || stage === 'review') return 'review';
  return null;
}

interface Toast {
  message: string;
  kind: 'success' | 'error';
}

interface TranscriptTarget {
  runId: string;
  taskId: string;
  adapter: string;
}

/** Only the newest request of a kind may set its record: an older answer arriving late is dropped. */
function useLatest() {
  const counter = useRef(0);
  return useCallback(() => {
    const ticket = ++counter.current;
    return () => ticket === counter.current;
  }, []);
}

const headerButton: CSSProperties = { borderRadius: 6, fontSize: 12, padding: '5px 12px', cursor: 'pointer' };

export default function GoalDetail({ goalId, onBack }: GoalDetailProps) {
  const [goal, setGoal] = useState<Goal | null>(null);
  const [specs, setSpecs] = useState<Spec[]>([]);
  const [tasks, setTasks] = useState<Task[]>([]);
  const [swarm, setSwarm] = useState<Swarm | null>(null);
  const [tab, setTab] = useState<GoalTab>('overview');
  const [viewedSpec, setViewedSpec] = useState<Spec | null>(null);
  const [search, setSearch] = useState('');
  const [matchIndex, setMatchIndex] = useState(0);
  const [revisingSpec, setRevisingSpec] = useState<string | null>(null);
  const [reviseComment, setReviseComment] = useState('');
  const [reviseSubmitting, setReviseSubmitting] = useState(false);
  const [rejectFailures, setRejectFailures] = useState(0);
  const [transcript, setTranscript] = useState<TranscriptTarget | null>(null);
  const [deployOpen, setDeployOpen] = useState(false);
  const [agentCount, setAgentCount] = useState(3);
  const [strategy, setStrategy] = useState<SwarmStrategy>('auto');
  const [deploying, setDeploying] = useState(false);
  const [previewStarting, setPreviewStarting] = useState(false);
  const [changes, setChanges] = useState<SandboxChange[] | null>(null);
  const [loadingChanges, setLoadingChanges] = useState(false);
  const [applying, setApplying] = useState(false);
  const [starting, setStarting] = useState(false);
  const [discarding, setDiscarding] = useState(false);
  const [toast, setToast] = useState<Toast | null>(null);

  const latestGoal = useLatest();
  const latestSpecs = useLatest();
  const latestTasks = useLatest();
  const latestSwarm = useLatest();

  const reloadGoal = useCallback(() => {
    const current = latestGoal();
    void loadGoal(goalId).then((read) => {
      if (read && current()) setGoal(read);
    });
  }, [goalId, latestGoal]);
  const reloadSpecs = useCallback(() => {
    const current = latestSpecs();
    void loadGoalSpecs(goalId).then((read) => {
      if (read && current()) setSpecs(read);
    });
  }, [goalId, latestSpecs]);
  const reloadTasks = useCallback(() => {
    const current = latestTasks();
    void loadGoalTasks(goalId).then((read) => {
      if (read && current()) setTasks(read);
    });
  }, [goalId, latestTasks]);
  const reloadSwarm = useCallback(() => {
    const current = latestSwarm();
    void loadSwarm(goalId).then((read) => {
      if (current()) setSwarm(read);
    });
  }, [goalId, latestSwarm]);
  const reloadAll = useCallback(() => {
    reloadGoal();
    reloadSpecs();
    reloadTasks();
    reloadSwarm();
  }, [reloadGoal, reloadSpecs, reloadTasks, reloadSwarm]);

  useEffect(() => {
    reloadAll();
    const interval = setInterval(reloadAll, refreshIntervalMs);
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const stopListening = useEventStreamStore.getState().onEvent((event) => {
      if (!reloadingEventPrefixes.some((prefix) => event.type.startsWith(prefix))) return;
      clearTimeout(quiet);
      quiet = setTimeout(reloadAll, eventQuietMs);
    });
    return () => {
      clearInterval(interval);
      clearTimeout(quiet);
      stopListening();
    };
  }, [reloadAll]);

  // The tab follows the pipeline in the render that shows its new stage, not in an effect after
  // it: otherwise the new stage is painted once beside the tab of the stage before.
  const followKey = goal ? `${goal.status}\n${goal.current_stage ?? ''}` : null;
  const [followedKey, setFollowedKey] = useState<string | null>(null);
  if (followKey !== followedKey) {
    setFollowedKey(followKey);
    const next = goal ? followedTab(goal) : null;
    if (next) setTab(next);
  }

  const showToast = useCallback((message: string, kind: Toast['kind']) => {
    setToast({ message, kind });
    // Each toast's timer removes whatever toast is showing when it runs out.
    setTimeout(() => setToast(null), kind === 'success' ? successToastMs : errorToastMs);
  }, []);
  const showError = useCallback((message: string) => showToast(message, 'error'), [showToast]);

  // Escape belongs to this page while it is shown: the transcript, then the viewer, then back.
  const escapeState = useRef({ transcript, viewedSpec, onBack });
  escapeState.current = { transcript, viewedSpec, onBack };
  useEffect(
    () =>
      takeKeysFirst((event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        event.stopImmediatePropagation();
        const current = escapeState.current;
        if (current.transcript) setTranscript(null);
        else if (current.viewedSpec) {
          setViewedSpec(null);
          setSearch('');
        } else current.onBack();
      }),
    [],
  );

  const afterDecision = () => {
    setViewedSpec(null);
    reloadSpecs();
    reloadGoal();
  };

  const approve = (specId: string) =>
    void approveSpec(specId).then((outcome) => {
      if (outcome.ok) afterDecision();
      else showError(outcome.error ?? 'Approve failed');
    });

  const reject = (spec: Spec, comment: string) =>
    void rejectSpec(spec, comment).then((outcome) => {
      if (outcome.ok) afterDecision();
      else {
        showError(outcome.error ?? 'Reject failed');
        setRejectFailures((count) => count + 1);
      }
    });

  const openRevise = (specId: string) => {
    setRevisingSpec(specId);
    setReviseComment('');
    const spec = specs.find((entry) => entry.id === specId);
    if (spec) setViewedSpec(spec);
  };

  const submitRevise = (specId: string) => {
    const comment = reviseComment.trim();
    if (comment === '' || reviseSubmitting) return;
    setReviseSubmitting(true);
    void reviseSpec(specId, comment).then((outcome) => {
      setReviseSubmitting(false);
      if (!outcome.ok) {
        showError(outcome.error ?? 'Revise failed');
        return;
      }
      setRevisingSpec(null);
      setReviseComment('');
      setViewedSpec(null);
      showToast('Spec revision requested -- regenerating', 'success');
      reloadSpecs();
      reloadGoal();
    });
  };

  const viewTranscript = (taskId: string, taskAdapter: string) =>
    void findTaskRun(taskId).then((result) => {
      if (!result.ok) showError(result.error);
      else if (result.value)
        setTranscript({ runId: result.value.runId, taskId, adapter: result.value.adapter || taskAdapter });
    });

  const deploy = () => {
    if (deploying) return;
    setDeploying(true);
    void deploySwarm(goalId, agentCount, strategy).then((result) => {
      setDeploying(false);
      if (!result.ok) {
        showError(result.error);
        return;
      }
      setDeployOpen(false);
      showToast(`Swarm deployed with ${agentCount} agents`, 'success');
      reloadSwarm();
    });
  };

  const abort = (swarmId: string) =>
    void abortSwarm(swarmId).then((result) => {
      if (!result.ok) {
        showError(result.error);
        return;
      }
      showToast('Swarm aborted', 'success');
      reloadSwarm();
    });

  const viewChanges = (sandboxId: string) => {
    if (loadingChanges) return;
    setLoadingChanges(true);
    void loadChanges(sandboxId).then((result) => {
      setLoadingChanges(false);
      if (result.ok) setChanges(result.value);
      else showError(result.error);
    });
  };

  const apply = (sandboxId: string) => {
    if (applying) return;
    setApplying(true);
    void applySandbox(sandboxId).then((result) => {
      setApplying(false);
      if (!result.ok) {
        showError(result.error);
        return;
      }
      setChanges(null);
      showToast('Workspace changes applied to project.', 'success');
      reloadGoal();
    });
  };

  // Start of a goal that waits, or a retry of its refused merge: the pipeline goes on from where it stands.
  const start = (goalToStart: string) => {
    if (starting) return;
    setStarting(true);
    void retryGoal(goalToStart).then((result) => {
      setStarting(false);
      if (!result.ok) {
        showError(result.error ?? 'The goal did not start.');
        return;
      }
      reloadGoal();
    });
  };

  const discard = (sandboxId: string) => {
    if (discarding) return;
    setDiscarding(true);
    void discardSandbox(sandboxId).then((result) => {
      setDiscarding(false);
      if (!result.ok) {
        showError(result.error);
        return;
      }
      setChanges(null);
      showToast('Isolated workspace discarded. All agent changes removed.', 'success');
      reloadGoal();
    });
  };

  const preview = (shown: Goal) => {
    if (previewStarting) return;
    setPreviewStarting(true);
    void openPreview(shown).then((outcome) => {
      setPreviewStarting(false);
      if (!outcome.ok && outcome.error) showError(outcome.error);
    });
  };

  if (!goal) {
    return (
      <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', color: theme.textDim }}>
        Loading...
      </div>
    );
  }

  const done = goal.status === 'done';
  const failed = goal.status === 'failed';
  const previewable = done || goal.status === 'approved';
  const reviewTasks = tasks.filter((task) => task.status === 'awaiting_review');
  const statusColor = done ? theme.success : failed ? theme.error : theme.running;
  const sandboxId = goal.sandbox_id;

  const tabs: Array<{ id: GoalTab; label: string; count: number }> = [
    { id: 'overview', label: 'Overview', count: 0 },
    { id: 'specs', label: 'Specs', count: specs.length },
    { id: 'tasks', label: 'Tasks', count: tasks.length },
    { id: 'review', label: 'Review', count: reviewTasks.length },
  ];

  return (
    <div data-testid="goal-detail" style={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <div style={{ padding: '16px 24px 0', borderBottom: `1px solid ${theme.border}` }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <BackButton onBack={onBack} />
          <span style={{ fontFamily: theme.fontMono, color: theme.textFaint, fontSize: 11 }}>{`goal/${goal.id.slice(0, 8)}`}</span>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 10, marginTop: 12 }}>
          <span
            data-testid="goal-status-dot"
            style={{
              width: 10,
              height: 10,
              borderRadius: '50%',
              background: statusColor,
              flexShrink: 0,
              ...(done || failed
                ? {}
                : { boxShadow: `0 0 10px ${theme.running}`, animation: 'pulseGlow 2.5s ease-in-out infinite' }),
            }}
          />
          <h1 style={{ flex: 1, minWidth: 0, margin: 0, fontSize: 18, fontWeight: 600, color: theme.text }}>{goal.title}</h1>
          {sandboxId && (
            <span
              title={`Isolated workspace: ${sandboxId}`}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 4,
                fontSize: 11,
                color: theme.accent,
                background: `${theme.accent}18`,
                border: `1px solid ${theme.accent}30`,
                borderRadius: 5,
                padding: '2px 8px',
              }}
            >
              <svg width="10" height="10" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
                <rect x="3" y="7" width="10" height="7" rx="1.5" />
                <path d="M5 7V5a3 3 0 0 1 6 0v2" />
              </svg>
              Isolated
            </span>
          )}
          {previewable && (
            <button
              type="button"
              disabled={previewStarting}
              onClick={() => preview(goal)}
              style={{
                ...headerButton,
                color: theme.success,
                background: `${theme.success}10`,
                border: `1px solid ${theme.success}20`,
                cursor: previewStarting ? 'wait' : 'pointer',
                opacity: previewStarting ? 0.6 : 1,
              }}
            >
              {previewStarting ? 'Starting...' : 'Preview'}
            </button>
          )}
          {goal.status === 'pending' && (
            <button
              type="button"
              data-testid="goal-start"
              disabled={starting}
              onClick={() => start(goal.id)}
              style={{ ...headerButton, color: theme.accent, background: `${theme.accent}10`, border: `1px solid ${theme.accent}30`, opacity: starting ? 0.6 : 1 }}
            >
              {starting ? 'Starting...' : 'Start'}
            </button>
          )}
          {!done && !failed && !swarm && <DeploySwarmButton onClick={() => setDeployOpen(true)} />}
          <span
            data-testid="goal-status"
            style={{
              fontSize: 10,
              textTransform: 'uppercase',
              letterSpacing: '0.04em',
              color: statusColor,
              background: `${statusColor}12`,
              border: `1px solid ${statusColor}20`,
              borderRadius: 5,
              padding: '2px 8px',
            }}
          >
            {goal.status}
          </span>
        </div>
        <GoalStageStrip currentStage={goal.current_stage} done={done} />
        <GoalLandingPanel goal={goal} retrying={starting} onRetry={() => start(goal.id)} />
        {swarm && <SwarmPanel swarm={swarm} onAbort={() => abort(swarm.id)} />}
        {sandboxId && (
          <IsolatedWorkspacePanel
            done={done}
            applied={goal.landed_branch !== undefined}
            loadingChanges={loadingChanges}
            applying={applying}
            discarding={discarding}
            onViewChanges={() => viewChanges(sandboxId)}
            onApply={() => apply(sandboxId)}
            onDiscard={() => discard(sandboxId)}
          />
        )}
        {changes && <ChangesList changes={changes} onClose={() => setChanges(null)} />}
        <div role="tablist" style={{ display: 'flex', gap: 16, marginTop: 14 }}>
          {tabs.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="tab"
              aria-selected={tab === entry.id}
              data-testid={`goal-tab-${entry.id}`}
              onClick={() => setTab(entry.id)}
              style={{
                background: 'none',
                border: 'none',
                borderBottom: `2px solid ${tab === entry.id ? theme.accent : 'transparent'}`,
                color: tab === entry.id ? theme.text : theme.textDim,
                transition: 'color 150ms, border-color 150ms',
                padding: '6px 2px',
                fontSize: 12,
                cursor: 'pointer',
                display: 'flex',
                alignItems: 'center',
                gap: 6,
              }}
            >
              {entry.label}
              {entry.count > 0 && (
                <span style={{ fontSize: 10, background: theme.border, color: theme.textMuted, borderRadius: 8, padding: '0 6px' }}>
                  {entry.count}
                </span>
              )}
            </button>
          ))}
        </div>
      </div>
      <div style={{ flex: 1, overflowY: 'auto', padding: '16px 24px' }}>
        {tab === 'overview' && <GoalOverviewTab goal={goal} specs={specs} tasks={tasks} />}
        {tab === 'specs' && (
          <GoalSpecsTab specs={specs} onView={setViewedSpec} onApprove={approve} onRevise={openRevise} />
        )}
        {tab === 'tasks' && <GoalTasksTab tasks={tasks} onViewTranscript={viewTranscript} onRetryFailed={showError} />}
        {tab === 'review' && <GoalReviewTab tasks={reviewTasks} onRetryFailed={showError} />}
      </div>
      {viewedSpec && (
        <GoalSpecViewer
          spec={viewedSpec}
          search={search}
          searchIdx={matchIndex}
          onSearchChange={(text) => {
            setSearch(text);
            setMatchIndex(0);
          }}
          onSearchCycle={(direction, total) => setMatchIndex((current) => cycledMatch(current, total, direction))}
          onClose={() => {
            setViewedSpec(null);
            setSearch('');
            setMatchIndex(0);
          }}
          onApprove={() => approve(viewedSpec.id)}
          onReject={(comment) => reject(viewedSpec, comment)}
          onRevise={() => {
            setRevisingSpec(viewedSpec.id);
            setReviseComment('');
          }}
          onReviseCancel={() => {
            setRevisingSpec(null);
            setReviseComment('');
          }}
          revising={revisingSpec === viewedSpec.id}
          reviseComment={reviseComment}
          onReviseCommentChange={setReviseComment}
          onReviseSubmit={() => submitRevise(viewedSpec.id)}
          submitting={reviseSubmitting}
          rejectFailures={rejectFailures}
        />
      )}
      {transcript && (
        <TranscriptViewer
          runId={transcript.runId}
          taskId={transcript.taskId}
          adapter={transcript.adapter}
          onClose={() => setTranscript(null)}
        />
      )}
      {deployOpen && (
        <SwarmDeployDialog
          agentCount={agentCount}
          strategy={strategy}
          deploying={deploying}
          onAgentCount={setAgentCount}
          onStrategy={setStrategy}
          onDeploy={deploy}
          onClose={() => setDeployOpen(false)}
        />
      )}
      {toast && (
        <div
          data-testid="goal-toast"
          data-kind={toast.kind}
          role="status"
          style={{
            position: 'fixed',
            bottom: 48,
            left: '50%',
            transform: 'translateX(-50%)',
            zIndex: 400,
            whiteSpace: 'nowrap',
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '8px 14px',
            borderRadius: 8,
            fontSize: 12,
            background: toast.kind === 'success' ? theme.surface : `${theme.error}15`,
            border: `1px solid ${toast.kind === 'success' ? theme.success : theme.error}40`,
            color: toast.kind === 'success' ? theme.text : theme.error,
          }}
        >
          <span
            style={{
              width: 6,
              height: 6,
              borderRadius: '50%',
              background: toast.kind === 'success' ? theme.success : theme.error,
            }}
          />
          {toast.message}
        </div>
      )}
    </div>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      onClick={onBack}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        ...headerButton,
        background: 'transparent',
        color: theme.textMuted,
        border: `1px solid ${hovered ? theme.borderHover : theme.border}`,
        padding: '3px 10px',
        fontSize: 11,
      }}
    >
      Back
    </button>
  );
}

function DeploySwarmButton({ onClick }: { onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid="deploy-swarm-btn"
      onClick={onClick}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        ...headerButton,
        color: theme.claude,
        background: hovered ? `${theme.claude}20` : `${theme.claude}12`,
        border: `1px solid ${theme.claude}25`,
      }}
    >
      Deploy Swarm
    </button>
  );
}
