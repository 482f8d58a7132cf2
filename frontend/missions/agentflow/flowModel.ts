// The agent flow's records and rules: each goal with its specifications and tasks, which goals
// count as finished, and how a node's status looks.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { asRecord, text } from '../../shell/records/fields';
import { theme } from '../../shell/theme';
import { actionErrorText } from '../../shell/errorText';

export interface FlowSpec {
  id: string;
  title: string;
  agentRole: string;
  status: string;
}

export interface FlowTask {
  id: string;
  title: string;
  pipelineRole: string;
  status: string;
  assignedAdapter: string;
}

export interface FlowGoal {
  id: string;
  title: string;
  status: string;
  specs: FlowSpec[];
  tasks: FlowTask[];
}

export type FlowFilter = 'active' | 'history';

const historyStatuses: readonly string[] = ['done', 'approved', 'failed', 'rejected', 'archived', 'pr_closed'];

export function filterGoals(goals: readonly FlowGoal[], filter: FlowFilter): FlowGoal[] {
  return goals.filter((goal) => historyStatuses.includes(goal.status) === (filter === 'history'));
}

export interface NodeLook {
  color: string;
  glyph: string;
}

export function nodeLook(status: string): NodeLook {
  switch (status) {
    case 'running':
    case 'decomposing':
    case 'implementing':
      return { color: theme.running, glyph: '...' };
    case 'pending_review':
    case 'awaiting_review':
      return { color: theme.warn, glyph: '?' };
    case 'approved':
    case 'done':
      return { color: theme.success, glyph: 'ok' };
    case 'failed':
    case 'verify_failed':
    case 'rejected':
      return { color: theme.error, glyph: 'err' };
    default:
      return { color: theme.textDim, glyph: '--' };
  }
}

export const isDashed = (status: string) => status === 'pending' || status === 'draft';
/** Only a node that runs breathes; one that is decomposing or implementing does not. */
export const breathes = (status: string) => status === 'running';

export function isFlowTask(node: FlowSpec | FlowTask): node is FlowTask {
  return 'pipelineRole' in node;
}

/** "security_spec" reads "security spec": only the first underscore becomes a blank. */
export const specLabel = (agentRole: string) => agentRole.replace('_', ' ');

const listLimit = '50';

/** The `data` list of a JSON body; anything else fails the load. */
async function dataList(path: string): Promise<Record<string, unknown>[]> {
  const answer = await apiJson(await apiFetch(path));
  const data = answer.ok ? asRecord(answer.data)?.data : undefined;
  if (!Array.isArray(data)) throw new Error(`No list in the answer of ${path}`);
  return data.map((entry) => asRecord(entry) ?? {});
}

/** Every goal with its specifications and tasks, goal after goal; throws when any step fails. */
export async function loadFlowGoals(): Promise<FlowGoal[]> {
  const goals = await dataList(`/api/goals?${new URLSearchParams({ limit: listLimit }).toString()}`);
  const built: FlowGoal[] = [];
  for (const goal of goals) {
    const id = text(goal, 'id', '');
    const query = new URLSearchParams({ goalId: id, limit: listLimit }).toString();
    const [specs, tasks] = await Promise.all([dataList(`/api/specs?${query}`), dataList(`/api/tasks?${query}`)]);
    built.push({
      id,
      title: text(goal, 'title', ''),
      status: text(goal, 'status', ''),
      specs: specs.map((spec) => ({
        id: text(spec, 'id', ''),
        title: text(spec, 'title', ''),
        agentRole: text(spec, 'agent_role', ''),
        status: text(spec, 'status', ''),
      })),
      tasks: tasks.map((task) => ({
        id: text(task, 'id', ''),
        title: text(task, 'title', ''),
        pipelineRole: text(task, 'pipeline_role', ''),
        status: text(task, 'status', ''),
        assignedAdapter: text(task, 'assigned_adapter', ''),
      })),
    });
  }
  return built;
}

export const defaultProfileId = 'profile-default';

/** Null once the goal was made; else the text to show under the form. */
export async function createGoal(title: string, description: string): Promise<string | null> {
  try {
    const response = await apiFetch('/api/goals', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ title, description: description === '' ? title : description, pipelineProfileId: defaultProfileId }),
    });
    if (response.ok) return null;
    const answer = await apiJson(response);
    return actionErrorText(answer.ok ? answer.data : undefined, 'Creating the goal');
  } catch {
    return actionErrorText(undefined, 'Creating the goal');
  }
}
