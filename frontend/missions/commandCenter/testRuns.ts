// A run as the store holds it, for the command center's tests.
import type { AgentRun } from '../../shell/runStore';

export function run(id: string, fields: Partial<AgentRun> = {}): AgentRun {
  return {
    id,
    adapter: 'claude',
    pipelineRole: 'implement',
    status: 'running',
    taskId: `task-${id}`,
    taskTitle: `Task ${id}`,
    tokensIn: 0,
    tokensOut: 0,
    startedAt: '2026-01-01T00:00:00.000Z',
    ...fields,
  };
}
