// Keeping the run store current from the live stream, for the views that show runs (the Floor and
// the 3-D command center), each only while it is shown.
import { type LiveEvent, useEventStreamStore } from '../../shell/eventStream';
import { type AgentRun, useRunStore } from '../../shell/runStore';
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

/**
 * Events after which the sidecar's list says more than the events do: a run the store does not
 * hold yet, and a run's end (the sidecar then tells where its task went, awaiting review among them).
 */
export function asksForTheRunList(event: LiveEvent, runs: readonly AgentRun[]): boolean {
  const runId = eventRunId(event);
  if (runId === null) return false;
  if (event.type === 'agent:complete' || event.type === 'agent:error') return true;
  return typeof event.type === 'string' && event.type.startsWith('agent:') && runById(runs, runId) === undefined;
}

type PageSide = Pick<AgentRun, 'lastOutput' | 'reasoning' | 'lastStep' | 'deviations'>;

/** The sidecar's runs, each keeping what live events told the page about it. */
export function mergedRuns(listed: readonly AgentRun[], held: readonly AgentRun[]): AgentRun[] {
  return listed.map((run) => {
    const before = runById(held, run.id);
    if (!before) return run;
    const kept: PageSide = {};
    if (before.lastOutput !== undefined) kept.lastOutput = before.lastOutput;
    if (before.reasoning !== undefined) kept.reasoning = before.reasoning;
    if (before.lastStep !== undefined) kept.lastStep = before.lastStep;
    if (before.deviations !== undefined) kept.deviations = before.deviations;
    return { ...run, ...kept };
  });
}

/**
 * Loads the runs into the store, then applies their live events until the returned stop. The list
 * is read again when an event says more happened than the store holds; one read runs at a time,
 * and events during it ask for one more after it.
 */
export function keepRunsCurrent(onOtherEvent?: (event: LiveEvent) => boolean): () => void {
  let shown = true;
  let reading = false;
  let again = false;
  const read = () => {
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    void fetchRuns().then((runs) => {
      reading = false;
      if (!shown) return;
      if (runs) useRunStore.getState().setRuns(mergedRuns(runs, useRunStore.getState().runs));
      if (again) {
        again = false;
        read();
      }
    });
  };
  const unsubscribe = useEventStreamStore.getState().onEvent((event) => {
    if (onOtherEvent?.(event)) return;
    const wanted = asksForTheRunList(event, useRunStore.getState().runs);
    applyRunEvent(event);
    if (wanted) read();
  });
  read();
  return () => {
    shown = false;
    unsubscribe();
  };
}
