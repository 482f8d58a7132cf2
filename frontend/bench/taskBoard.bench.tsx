// The task board with 100 tasks across 50 goals: its 5-second redraw tick against a change of the
// task list, in one run. The tick only redraws; the shown list and the goal groups are worked out
// again only for the list change. `npx vitest bench --run bench/taskBoard.bench.tsx`.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, beforeAll, bench, describe, vi } from 'vitest';
import { type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import TaskBoard, { redrawEveryMs } from '../missions/TaskBoard';

const roles = ['spec', 'test_spec', 'security_spec', 'implement', 'frontend', 'verify', 'review'];
const statuses = ['running', 'awaiting_review', 'pending', 'failed', 'done'];
const goals = Array.from({ length: 50 }, (_, index) => ({ id: `goal-${index}`, title: `Goal ${index}` }));
let listVersion = 0;
function tasks() {
  return Array.from({ length: 100 }, (_, index) => ({
    id: `task-${index}`,
    goal_id: `goal-${index % 50}`,
    title: `Task ${index}`,
    status: statuses[(index + listVersion) % statuses.length],
    pipeline_role: roles[index % roles.length],
    assigned_adapter: ['claude', 'gemini', 'codex'][index % 3],
    hitl_tier: 'notify',
    depends_on: index > 0 ? JSON.stringify([`task-${index - 1}`]) : null,
    tokens_in: index * 10,
    tokens_out: index * 5,
    assigned_at: '2025-01-01T00:00:00.000Z',
    created_at: new Date(Date.UTC(2025, 0, 1, 0, index)).toISOString(),
    updated_at: new Date(Date.UTC(2025, 0, 2, 0, index)).toISOString(),
  }));
}

let answered = 0;
vi.mock('../shell/apiFetch', () => ({
  apiFetch: async (path: string) => {
    const body = path.startsWith('/api/goals') ? { data: goals } : { data: tasks() };
    answered += 1;
    return new Response(JSON.stringify(body), { headers: { 'content-type': 'application/json' } });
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
let root: Root;
const container = document.createElement('div');
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

beforeAll(async () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  root = createRoot(container);
  act(() => root.render(<TaskBoard />));
  while (!container.textContent?.includes('Goal 0')) await act(settle);
});
afterAll(() => {
  act(() => root.unmount());
  vi.useRealTimers();
});

describe('the task board with 100 tasks across 50 goals', () => {
  bench('the 5-second redraw tick', () => {
    act(() => vi.advanceTimersByTime(redrawEveryMs));
  });

  bench('a change of the task list', async () => {
    listVersion += 1;
    const before = answered;
    act(() => listener?.({ type: 'task:status_changed' }));
    while (answered === before) await act(settle);
    await act(settle);
  });
});
