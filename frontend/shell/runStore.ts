import { create } from 'zustand';
import { notifyAgentError, notifyTaskCompleted } from './notifications';
import type { AdapterName } from './records/serverRecords';

/** One agent run as the sidecar reports it, with the fields the page adds from live events. */
export interface AgentRun {
  id: string;
  adapter: AdapterName;
  pipelineRole: string;
  /** "running", "completed", "awaiting_review", "approved", "done", "failed", "verify_failed", "compacted", "error". */
  status: string;
  taskId: string;
  taskTitle: string;
  tokensIn: number;
  tokensOut: number;
  startedAt: string;
  /** When the run ended; absent while it runs. */
  finishedAt?: string;
  /** The latest "agent:stdout" chunk, replaced rather than appended. */
  lastOutput?: string;
  reasoning?: string;
  lastStep?: string;
  deviations?: string[];
}

export interface RunState {
  runs: AgentRun[];
  setRuns: (runs: AgentRun[]) => void;
  updateRun: (runId: string, patch: Partial<AgentRun>) => void;
  removeRun: (runId: string) => void;
}

function raiseRunNotice(run: AgentRun, patch: Partial<AgentRun>) {
  if (patch.status === undefined || run.status !== 'running') return;
  if (patch.status === 'completed') notifyTaskCompleted(run.taskTitle, run.adapter);
  else if (patch.status === 'error' || patch.status === 'failed') notifyAgentError(run.taskTitle, patch.status);
}

export const useRunStore = create<RunState>()((set, get) => ({
  runs: [],
  setRuns: (runs) => set({ runs }),
  updateRun: (runId, patch) => {
    const run = get().runs.find((candidate) => candidate.id === runId);
    if (!run) return;
    raiseRunNotice(run, patch);
    set({ runs: get().runs.map((candidate) => (candidate.id === runId ? { ...candidate, ...patch } : candidate)) });
  },
  removeRun: (runId) => set({ runs: get().runs.filter((run) => run.id !== runId) }),
}));
