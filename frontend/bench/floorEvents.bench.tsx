// The Floor with 200 runs against 2 runs, each taking a burst of 2,000 stdout events for one run,
// in one run. A patch of one run neither works out the lanes again nor redraws every card, so the
// burst costs about the same with 200 runs as with 2.
// `npx vitest bench --run bench/floorEvents.bench.tsx`.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, bench, describe, vi } from 'vitest';
import { type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import { type AgentRun, useRunStore } from '../shell/runStore';
import Floor from '../missions/floor/Floor';

const roles = ['spec', 'test_spec', 'security_spec', 'implement', 'frontend', 'verify'];
const statuses = ['running', 'awaiting_review', 'completed', 'done'];
let runCount = 0;

function runs(count: number): AgentRun[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `run-${index}`,
    adapter: ['claude', 'gemini', 'codex'][index % 3]!,
    pipelineRole: roles[index % roles.length]!,
    status: statuses[index % statuses.length]!,
    taskId: `task-${index}`,
    taskTitle: `Task ${index}`,
    tokensIn: index * 100,
    tokensOut: index * 20,
    startedAt: '2026-01-01T00:00:00.000Z',
  }));
}

vi.mock('../shell/apiFetch', () => ({
  apiFetch: async (path: string) => {
    const body = path === '/api/agents' ? { data: runs(runCount) } : path.startsWith('/api/swarms') ? { data: [] } : {};
    return new Response(JSON.stringify(body), { status: path.startsWith('/api/tasks/') ? 404 : 200, headers: { 'content-type': 'application/json' } });
  },
}));

let listener: LiveEventListener | undefined;
useEventStreamStore.setState({
  onEvent: (added) => {
    listener = added;
    return () => {
      listener = undefined;
    };
  },
});

Object.assign(globalThis, { IS_REACT_ACT_ENVIRONMENT: true });
const container = document.createElement('div');
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
let root: Root | undefined;
let shownWith = -1;

// The Floor shown afresh with `count` runs; done on a bench's first (warm-up) call.
async function showFloorWith(count: number) {
  if (shownWith === count) return;
  if (root) act(() => root!.unmount());
  runCount = count;
  useRunStore.setState({ runs: runs(count) });
  root = createRoot(container);
  act(() => root!.render(<Floor />));
  while (!container.querySelector(`[data-run-id="run-${count - 1}"]`)) await act(settle);
  shownWith = count;
}

function burst() {
  for (let index = 0; index < 2000; index++) {
    act(() => listener?.({ type: 'agent:stdout', runId: 'run-0', data: `line ${index}` }));
  }
}

afterAll(() => {
  if (root) act(() => root!.unmount());
});

describe('a burst of 2,000 stdout events while the Floor is shown', () => {
  bench(
    'with 2 runs',
    async () => {
      await showFloorWith(2);
      burst();
    },
    { iterations: 3, warmupIterations: 1 },
  );

  bench(
    'with 200 runs',
    async () => {
      await showFloorWith(200);
      burst();
    },
    { iterations: 3, warmupIterations: 1 },
  );
});
