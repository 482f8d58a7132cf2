// The agent card's own requests: the run's prompt templates, its task's verification report, and
// the requests behind its buttons.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf, text } from '../../shell/records/fields';
import { parseVerifyReport, type VerifyReport } from '../PipelineStatus';
import { actionErrorText } from '../../shell/errorText';

/** One prompt template that is active on an agent run. */
export interface AgentTemplate {
  id: string;
  label: string;
  /** "role", "industry", "task" or "design". */
  category: string;
  selectionSource: string;
}

function readTemplate(value: unknown): AgentTemplate | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    label: text(record, 'label', ''),
    category: text(record, 'category', ''),
    selectionSource: text(record, 'selectionSource', ''),
  };
}

/** The run's templates, or null when the answer is not an OK one with a list. */
export async function fetchRunTemplates(runId: string): Promise<AgentTemplate[] | null> {
  try {
    const response = await apiFetch(`/api/agent-runs/${pathSegment(runId)}/templates`);
    if (!response.ok) return null;
    const answer = await apiJson(response);
    if (!answer.ok || !Array.isArray(asRecord(answer.data)?.data)) return null;
    return listOf(answer.data, 'data', readTemplate);
  } catch {
    return null;
  }
}

/** The task's verification report, or null when there is none to be read. */
export async function fetchTaskVerifyReport(taskId: string): Promise<VerifyReport | null> {
  try {
    const response = await apiFetch(`/api/tasks/${pathSegment(taskId)}`);
    if (!response.ok) return null;
    const answer = await apiJson(response);
    const verifyJson = answer.ok ? asRecord(answer.data)?.verify_json : undefined;
    return typeof verifyJson === 'string' ? parseVerifyReport(verifyJson) : null;
  } catch {
    return null;
  }
}

/** Null once the task's run was stopped; else the text to show on the card. */
export async function stopTaskRun(taskId: string): Promise<string | null> {
  try {
    const response = await apiFetch(`/api/tasks/${pathSegment(taskId)}/stop`, { method: 'POST' });
    if (response.ok) return null;
    const answer = await apiJson(response);
    return actionErrorText(answer.ok ? answer.data : undefined, 'Stopping the agent');
  } catch {
    return actionErrorText(undefined, 'Stopping the agent');
  }
}
