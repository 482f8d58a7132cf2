// The dashboard's goals: three filter tabs over the goal cards, kept current by polling and by
// live events; the expanded card's design documents, their viewer over the page, and one notice.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { useEventStreamStore } from '../../shell/eventStream';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import type { Goal } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { type NoticeType, specSearchAttribute } from '../specViewer/specViewerTypes';
import { GoalCard } from './GoalCard';
import { type GoalFilter, goalFilters, isShownUnder } from './goalDisplay';
import {
  type ActionOutcome,
  cancelGoal,
  deleteGoal,
  loadGoals,
  loadSpecs,
  openPreview,
  pauseGoal,
  resumeGoal,
} from './goalsRequests';

// The viewer brings the Markdown renderer: fetched when a document is first opened, so the
// dashboard's first frame does not wait for it.
const SpecViewer = lazy(() => import('../specViewer/SpecViewer').then((module) => ({ default: module.SpecViewer })));

export const goalsPollMs = 5000;
export const specsPollMs = 3000;
export const noticeMs = 4000;

const reloadingEvents = new Set(['goal:stage_changed', 'goal:complete', 'spec:status_changed']);
const writtenStatuses = new Set(['draft', 'generating']);

interface Notice {
  type: NoticeType;
  message: string;
}

function NoticeBar({ notice }: { notice: Notice }) {
  const color = notice.type === 'success' ? theme.success : theme.error;
  return (
    <div
      role="status"
      data-testid="goals-notice"
      style={{
        position: 'fixed',
        bottom: 48,
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: 400,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        whiteSpace: 'nowrap',
        padding: '8px 14px',
        borderRadius: 8,
        fontSize: 12,
        background: notice.type === 'success' ? theme.surface : `${theme.error}15`,
        border: `1px solid ${color}40`,
        color: notice.type === 'success' ? theme.text : theme.error,
      }}
    >
      <span style={{ width: 6, height: 6, borderRadius: '50%', background: color }} />
      {notice.message}
    </div>
  );
}

export function GoalsList() {
  const [goals, setGoals] = useState<Goal[]>([]);
  const [specsByGoal, setSpecsByGoal] = useState<Record<string, Spec[]>>({});
  const [expandedGoalId, setExpandedGoalId] = useState<string | null>(null);
  const [viewedSpec, setViewedSpec] = useState<Spec | null>(null);
  const [searchText, setSearchText] = useState('');
  const [matchIndex, setMatchIndex] = useState(0);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [filter, setFilter] = useState<GoalFilter>('active');

  const filterRef = useRef(filter);
  filterRef.current = filter;
  const viewedRef = useRef(viewedSpec);
  viewedRef.current = viewedSpec;
  const noticeTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const showNotice = useCallback((type: NoticeType, message: string) => {
    setNotice({ type, message });
    // Each notice clears whatever shows when its own time is up.
    const timer = setTimeout(() => {
      noticeTimers.current.delete(timer);
      setNotice(null);
    }, noticeMs);
    noticeTimers.current.add(timer);
  }, []);

  useEffect(() => {
    const timers = noticeTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  // Only the newest read of the list is shown: a poll answered after the reload a live event
  // started would put back the state from before the change.
  const latestLoad = useRef(0);
  const reload = useCallback(() => {
    const request = ++latestLoad.current;
    void loadGoals(filterRef.current).then((loaded) => loaded && request === latestLoad.current && setGoals(loaded));
  }, []);

  const reloadSpecs = useCallback((goalId: string) => {
    void loadSpecs(goalId).then((specs) => specs && setSpecsByGoal((all) => ({ ...all, [goalId]: specs })));
  }, []);

  useEffect(() => {
    reload();
    const timer = setInterval(reload, goalsPollMs);
    return () => clearInterval(timer);
  }, [filter, reload]);

  useEffect(
    () =>
      useEventStreamStore.getState().onEvent((event) => {
        if (!reloadingEvents.has(event.type)) return;
        reload();
        if (expandedGoalId) reloadSpecs(expandedGoalId);
      }),
    [filter, expandedGoalId, reload, reloadSpecs],
  );

  const viewedId = viewedSpec?.id;
  useEffect(() => {
    if (!expandedGoalId) return;
    let current = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const poll = async () => {
      const specs = await loadSpecs(expandedGoalId);
      // A card collapsed or another one expanded meanwhile: the answer is stale.
      if (!current || !specs) return;
      setSpecsByGoal((all) => ({ ...all, [expandedGoalId]: specs }));
      const viewed = viewedRef.current;
      const fresh = viewed && specs.find((spec) => spec.id === viewed.id);
      if (fresh && (fresh.content !== viewed.content || fresh.status !== viewed.status)) setViewedSpec(fresh);
      if (!specs.some((spec) => writtenStatuses.has(spec.status))) clearInterval(timer);
    };
    void poll();
    timer = setInterval(() => void poll(), specsPollMs);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [expandedGoalId, viewedId]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const viewed = viewedRef.current;
      if (event.key === 'Escape') {
        if (viewed) {
          setViewedSpec(null);
          setSearchText('');
          setMatchIndex(0);
        } else {
          setExpandedGoalId(null);
        }
        return;
      }
      if (event.key === 'f' && (event.ctrlKey || event.metaKey) && viewed && viewed.content !== '') {
        event.preventDefault();
        document.querySelector<HTMLElement>(`[${specSearchAttribute}]`)?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const reportChange = (outcome: ActionOutcome, success: string) => {
    if (outcome.ok) {
      showNotice('success', success);
      reload();
    } else if (outcome.error) {
      showNotice('error', outcome.error);
    }
  };

  const closeAfterDecision = () => {
    setViewedSpec(null);
    setSearchText('');
    reload();
  };

  const displayed = goals.filter((goal) => isShownUnder(filter, goal.status));

  return (
    <div data-testid="goals-list" style={{ display: 'grid', gap: 10 }}>
      <div
        role="tablist"
        style={{ display: 'flex', gap: 2, padding: 3, background: theme.bg, borderRadius: 8, justifySelf: 'start' }}
      >
        {goalFilters.map((choice) => (
          <button
            key={choice}
            type="button"
            role="tab"
            aria-selected={filter === choice}
            onClick={() => setFilter(choice)}
            style={{
              padding: '4px 12px',
              border: 'none',
              borderRadius: 6,
              fontSize: 12,
              cursor: 'pointer',
              background: filter === choice ? theme.surface : 'transparent',
              color: filter === choice ? theme.text : theme.textDim,
            }}
          >
            {choice[0]!.toUpperCase() + choice.slice(1)}
          </button>
        ))}
      </div>
      {displayed.length === 0 && (
        <div style={{ textAlign: 'center', color: theme.textDim, fontSize: 12, padding: 16 }}>
          {`No ${filter === 'all' ? '' : `${filter} `}goals`}
        </div>
      )}
      <div style={{ maxHeight: 300, overflowY: 'auto' }}>
        {displayed.map((goal) => (
          <GoalCard
            key={goal.id}
            goal={goal}
            expanded={goal.id === expandedGoalId}
            specs={specsByGoal[goal.id] ?? []}
            onToggle={() => setExpandedGoalId((expanded) => (expanded === goal.id ? null : goal.id))}
            onViewSpec={setViewedSpec}
            onPause={(goalId) => void pauseGoal(goalId).then((outcome) => reportChange(outcome, 'Goal paused'))}
            onResume={(goalId) => void resumeGoal(goalId).then((outcome) => reportChange(outcome, 'Goal resumed'))}
            onCancel={(goalId, cleanFiles) =>
              void cancelGoal(goalId, cleanFiles).then((outcome) =>
                reportChange(outcome, cleanFiles ? 'Goal cancelled, files removed' : 'Goal cancelled'),
              )
            }
            onDelete={(goalId) =>
              void deleteGoal(goalId).then((outcome) => {
                if (!outcome.ok) {
                  if (outcome.error) showNotice('error', outcome.error);
                  return;
                }
                setGoals((all) => all.filter((entry) => entry.id !== goalId));
                setExpandedGoalId((expanded) => (expanded === goalId ? null : expanded));
                showNotice('success', 'Goal deleted');
              })
            }
            onPreview={async (previewed) => {
              const outcome = await openPreview(previewed);
              if (!outcome.ok && outcome.error) showNotice('error', outcome.error);
            }}
          />
        ))}
      </div>
      {notice && <NoticeBar notice={notice} />}
      {viewedSpec && (
        <Suspense fallback={null}>
          <SpecViewer
            spec={viewedSpec}
            searchText={searchText}
            matchIndex={matchIndex}
            onSearch={(text, index) => {
              setSearchText(text);
              setMatchIndex(index);
            }}
            onClose={() => setViewedSpec(null)}
            goalActions={{
              onReviewed: closeAfterDecision,
              onRevised: () => {
                closeAfterDecision();
                showNotice('success', 'Spec revision requested -- regenerating');
              },
              onRetried: () => {
                setViewedSpec(null);
                reload();
              },
              onNotice: showNotice,
            }}
          />
        </Suspense>
      )}
    </div>
  );
}
