// Keeping the run store current from the live stream, for the views that show runs (the Floor and
// the 3-D command center), each only while it is shown.
import { type LiveEvent, useEventStreamStore } from '../../shell/eventStream';
import { useRunStore } from '../../shell/runStore';
import { runById } from './floorLanes';
import { fetchRuns } from './floorRequests';
import { eventRunId, runEventPatch } from './runEvents';

/** Applies a run's live event to the run store; other events change nothing. */
export function applyRunEvent(event: LiveEvent): void {
  const runId = eventRunId(event);
  if (runId === null) return;
  const store = useRunStore.getState();
  const patch = runEventPatch(event, runById(store.runs, runId));
  if (patch) store.updateRun(runId, patch);
}

/** Loads the runs into the store once, then applies their live events until the returned stop. */
export function keepRunsCurrent(onOtherEvent?: (event: LiveEvent) => boolean): () => void {
  let shown = true;
  const unsubscribe = useEventStreamStore.getState().onEvent((event) => {
    if (onOtherEvent?.(event)) return;
    applyRunEvent(event);
  });
  void fetchRuns().then((runs) => {
    if (shown && runs) useRunStore.getState().setRuns(runs);
  });
  return () => {
    shown = false;
    unsubscribe();
  };
}
