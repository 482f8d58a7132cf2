// A reverse design document started from the dashboard, followed for the page rather than for one
// showing of the dashboard: when its run ends, the document stored for the project is opened over
// the dashboard, or the project's prompt comes back saying why there is none.
import { create } from 'zustand';
import { type LiveEvent, useEventStreamStore } from '../../shell/eventStream';
import type { ProjectSpec } from '../../shell/records/goalWorkspaceRecords';
import type { Project } from '../../shell/records/pipelineRecords';
import { fetchProjectSpec, startReverseSpec } from './dashboardRequests';
import { forgetStored, reverseSpecKey, store } from './dashboardStorage';

export const noSpecStoredText = 'The analysis ended without a spec.';
export const analysisFailedText = 'The analysis failed.';

export interface OpenedProjectSpec {
  spec: ProjectSpec;
  projectName: string;
}

export interface ReverseSpecSessionState {
  /** The stored document shown over the dashboard. */
  opened: OpenedProjectSpec | null;
  /** Why the last run for a project left no document, by project id. */
  failures: Record<string, string>;
  /** Starts the run: null once it started, else the text saying why not. */
  generate: (project: Pick<Project, 'id' | 'name'>) => Promise<string | null>;
  close: () => void;
}

type RunEnd = { ok: true } | { ok: false; message: string };

function runEndOf(event: LiveEvent): RunEnd | null {
  if (event.type === 'agent:complete') return { ok: true };
  if (event.type !== 'agent:error') return null;
  const message = typeof event.message === 'string' && event.message !== '' ? event.message : analysisFailedText;
  return { ok: false, message };
}

export const useReverseSpecSession = create<ReverseSpecSessionState>()((set) => {
  const settle = async (project: Pick<Project, 'id' | 'name'>, runId: string, end: RunEnd) => {
    if (end.ok) {
      const spec = await fetchProjectSpec(project.id);
      if (spec?.run_id === runId) {
        set({ opened: { spec, projectName: project.name } });
        return;
      }
    }
    // The prompt is offered again, so the analysis can be retried.
    forgetStored(reverseSpecKey(project.id));
    set((state) => ({ failures: { ...state.failures, [project.id]: end.ok ? noSpecStoredText : end.message } }));
  };

  return {
    opened: null,
    failures: {},
    generate: async (project) => {
      // Followed from before the start: the run may end before its start is answered.
      let runId: string | null = null;
      const endedMeanwhile = new Map<string, RunEnd>();
      const finish = (end: RunEnd) => {
        unsubscribe();
        void settle(project, runId!, end);
      };
      const unsubscribe = useEventStreamStore.getState().onEvent((event) => {
        const end = runEndOf(event);
        if (!end || typeof event.runId !== 'string') return;
        if (runId === null) endedMeanwhile.set(event.runId, end);
        else if (event.runId === runId) finish(end);
      });
      const started = await startReverseSpec(project.id);
      if (!started.started) {
        unsubscribe();
        return started.error;
      }
      store(reverseSpecKey(project.id), 'done');
      set((state) => {
        const { [project.id]: _earlier, ...failures } = state.failures;
        return { failures };
      });
      if (started.runId === null) {
        unsubscribe();
        return null;
      }
      runId = started.runId;
      const early = endedMeanwhile.get(runId);
      endedMeanwhile.clear();
      if (early) finish(early);
      return null;
    },
    close: () => set({ opened: null }),
  };
});
