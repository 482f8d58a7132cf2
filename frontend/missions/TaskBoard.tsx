// The task board: every task of the pipeline on one screen, by goal and role (Timeline) or by
// status (Board), kept current from live events, with each task's actions on its card.
import { useEffect, useMemo, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { useEventStreamStore } from '../shell/eventStream';
import { listOf } from '../shell/records/fields';
import { type Goal, readGoal } from '../shell/records/pipelineRecords';
import { useRunStore } from '../shell/runStore';
import { theme } from '../shell/theme';
import { boardStats, goalGroups, runsByTask, shownTasks, statusColumns } from './taskboard/boardList';
import { GoalTimeline } from './taskboard/GoalTimeline';
import { RejectTaskDialog } from './taskboard/RejectTaskDialog';
import { StatusBoard } from './taskboard/StatusBoard';
import { makeRunTaskAction } from './taskboard/taskActions';
import {
  Divider,
  FinishedSwitch,
  TaskAdapterFilter,
  TaskBoardStats,
  type TaskLayout,
  TaskLayoutToggle,
} from './taskboard/TaskBoardHeader';
import { useTaskList } from './taskboard/useTaskList';

export const goalListPath = '/api/goals?limit=50';
export const redrawEveryMs = 5000;

const staggerKeyframes = '@keyframes staggerIn { from { opacity: 0; transform: translateY(6px); } to { opacity: 1; transform: none; } }';

const reloadingEvents = new Set(['task:status_changed', 'agent:complete', 'agent:error']);

export default function TaskBoard() {
  const { tasks, loading, reload } = useTaskList();
  const [goals, setGoals] = useState<Goal[]>([]);
  const [layout, setLayout] = useState<TaskLayout>('timeline');
  const [adapterFilter, setAdapterFilter] = useState<string | null>(null);
  const [showFinished, setShowFinished] = useState(false);
  const [rejecting, setRejecting] = useState<string | null>(null);
  const [rejectComment, setRejectComment] = useState('');
  const [, setTick] = useState(0);
  const runs = useRunStore((state) => state.runs);

  useEffect(() => {
    let shown = true;
    void (async () => {
      try {
        const answer = await apiJson(await apiFetch(goalListPath));
        if (shown && answer.ok) setGoals(listOf(answer.data, 'data', readGoal));
      } catch {
        // Without goals every group is ungrouped.
      }
    })();
    return () => {
      shown = false;
    };
  }, []);

  useEffect(() => {
    const { updateRun } = useRunStore.getState();
    return useEventStreamStore.getState().onEvent((event) => {
      if (reloadingEvents.has(event.type)) {
        reload();
        return;
      }
      const runId = typeof event.runId === 'string' && event.runId !== '' ? event.runId : null;
      if (runId === null) return;
      if (event.type === 'agent:stdout') updateRun(runId, { lastOutput: String(event.data ?? '') });
      else if (event.type === 'agent:reasoning') updateRun(runId, { reasoning: String(event.data ?? '') });
      else if (event.type === 'agent:token_update')
        updateRun(runId, { tokensIn: Number(event.tokensIn) || 0, tokensOut: Number(event.tokensOut) || 0 });
    });
  }, [reload]);

  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => tick + 1), redrawEveryMs);
    return () => clearInterval(timer);
  }, []);

  const goalsById = useMemo(() => new Map(goals.map((goal) => [goal.id, goal])), [goals]);
  const { shown, finished } = useMemo(() => shownTasks(tasks, adapterFilter, showFinished), [tasks, adapterFilter, showFinished]);
  const shownById = useMemo(() => new Map(shown.map((task) => [task.id, task])), [shown]);
  const groups = useMemo(() => goalGroups(shown, goalsById), [shown, goalsById]);
  const columns = useMemo(() => statusColumns(shown), [shown]);
  const runOfTask = useMemo(() => runsByTask(runs), [runs]);
  const stats = useMemo(() => boardStats(shown, runOfTask), [shown, runOfTask]);
  const runTaskAction = useMemo(() => makeRunTaskAction(reload, setRejecting), [reload]);

  const closeRejectDialog = () => {
    setRejecting(null);
    setRejectComment('');
  };

  if (loading) {
    return (
      <div style={{ display: 'flex', flex: 1, alignItems: 'center', justifyContent: 'center', color: theme.textMuted, fontSize: 13 }}>
        Loading tasks...
      </div>
    );
  }

  return (
    <div data-testid="task-board" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, height: '100%' }}>
      <style>{staggerKeyframes}</style>
      <header style={{ display: 'flex', alignItems: 'center', gap: 20, padding: '14px 20px', borderBottom: `1px solid ${theme.border}` }}>
        <h1 style={{ margin: 0, fontSize: 16, color: theme.text }}>Task Board</h1>
        <TaskBoardStats stats={stats} />
        <div style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 12 }}>
          <TaskAdapterFilter filter={adapterFilter} onChange={setAdapterFilter} />
          <Divider />
          {finished.length > 0 && <FinishedSwitch on={showFinished} count={finished.length} onToggle={() => setShowFinished((on) => !on)} />}
          <Divider />
          <TaskLayoutToggle layout={layout} onChange={setLayout} />
        </div>
      </header>
      {layout === 'timeline' ? (
        <GoalTimeline groups={groups} shownById={shownById} runs={runOfTask} onAction={runTaskAction} />
      ) : (
        <StatusBoard columns={columns} shown={shown} goals={goalsById} runs={runOfTask} onAction={runTaskAction} />
      )}
      {rejecting !== null && (
        <RejectTaskDialog
          taskId={rejecting}
          comment={rejectComment}
          onCommentChange={setRejectComment}
          onClose={closeRejectDialog}
          onAnswered={reload}
        />
      )}
    </div>
  );
}
