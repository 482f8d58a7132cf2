// What a live event does to an agent run: one pure table, shared by every view that keeps the run
// store current from the stream (the Floor and the 3-D command center).
import type { LiveEvent } from '../../shell/eventStream';
import type { AgentRun } from '../../shell/runStore';

/** A run keeps its newest deviations only, so a long run's list cannot grow without end. */
export const maxDeviations = 50;

/** The run an event names, or null when it names none. */
export function eventRunId(event: LiveEvent): string | null {
  return typeof event.runId === 'string' && event.runId !== '' ? event.runId : null;
}

/** Events of the swarms: the swarm list is read again, no run changes. */
export function isSwarmEvent(event: LiveEvent): boolean {
  return typeof event.type === 'string' && event.type.startsWith('swarm:');
}

function dataText(event: LiveEvent): string {
  return typeof event.data === 'string' ? event.data : String(event.data ?? '');
}

function tokenCount(value: unknown): number {
  const count = Number(value);
  return Number.isFinite(count) && count >= 0 ? count : 0;
}

/**
 * The patch an event makes to `run` (the run as the store holds it now), or null when the event
 * changes no run: another type, or a run the store does not hold.
 */
export function runEventPatch(
  event: LiveEvent,
  run: AgentRun | undefined,
  receivedAt: number = Date.now(),
): Partial<AgentRun> | null {
  if (!run) return null;
  switch (event.type) {
    case 'agent:stdout':
      return { lastOutput: dataText(event) };
    case 'agent:reasoning':
      return { reasoning: dataText(event) };
    case 'agent:step':
      return { lastStep: dataText(event) };
    case 'agent:deviation':
      return { deviations: [...(run.deviations ?? []), dataText(event)].slice(-maxDeviations) };
    case 'agent:token_update':
      return { tokensIn: tokenCount(event.tokensIn), tokensOut: tokenCount(event.tokensOut) };
    case 'agent:complete':
      // The run's time stops where it ended, not where the card is next drawn.
      return { status: 'completed', finishedAt: run.finishedAt ?? new Date(receivedAt).toISOString() };
    default:
      return null;
  }
}
