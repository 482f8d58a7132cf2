// The board's task list: loaded at mount, reloaded on live events and after card actions. Loads
// run one at a time, so an answer can never be overtaken by an older one; a burst of reload
// requests leaves one load running and one waiting.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { asRecord } from '../../shell/records/fields';
import { readTask, type Task } from '../../shell/records/pipelineRecords';

export const taskListPath = '/api/tasks?limit=100';

/** Runs `work` at once, or once more after the run under way when asked meanwhile, however often. */
export function oneRunningOneWaiting(work: () => Promise<void>): () => void {
  let running = false;
  let waiting = false;
  const start = () => {
    if (running) {
      waiting = true;
      return;
    }
    running = true;
    void work().finally(() => {
      running = false;
      if (waiting) {
        waiting = false;
        start();
      }
    });
  };
  return start;
}

/** The answer's tasks; null when the body is no JSON (the list then stays as it was). */
async function fetchTasks(): Promise<Task[] | null> {
  try {
    const answer = await apiJson(await apiFetch(taskListPath));
    if (!answer.ok) return null;
    const data = asRecord(answer.data)?.data;
    return Array.isArray(data) ? data.map((entry) => readTask(entry)).filter((task): task is Task => task !== null) : [];
  } catch {
    return null;
  }
}

export function useTaskList(): { tasks: Task[]; loading: boolean; reload: () => void } {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [loading, setLoading] = useState(true);
  const mounted = useRef(true);
  const runner = useRef<(() => void) | null>(null);

  if (runner.current === null) {
    runner.current = oneRunningOneWaiting(async () => {
      const loaded = await fetchTasks();
      if (!mounted.current) return;
      if (loaded) setTasks(loaded);
      setLoading(false);
    });
  }

  useEffect(() => {
    mounted.current = true;
    runner.current?.();
    return () => {
      mounted.current = false;
    };
  }, []);

  const reload = useCallback(() => runner.current?.(), []);
  return { tasks, loading, reload };
}
