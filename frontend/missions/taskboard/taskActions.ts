// The requests behind the task card's buttons and the reject dialog. The board reloads its list
// after every answer; an answer that is not 2xx also comes back as the text to show.
import { apiFetch } from '../../shell/apiFetch';
import { apiJson } from '../../shell/apiJson';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, text } from '../../shell/records/fields';
import { answerErrorText } from '../../shell/errorText';

export type TaskAction = 'approve' | 'reject' | 'reassign' | 'stop' | 'archive';

export interface TaskActionValue {
  adapter: string;
}

/** Resolves to the error to show under the card, or null when the action went through (or only opened a dialog). */
export type TaskActionHandler = (action: TaskAction, taskId: string, value?: TaskActionValue) => Promise<string | null>;

const actionNames: Readonly<Record<TaskAction, string>> = {
  approve: 'Approving',
  reject: 'Rejecting',
  reassign: 'Reassigning',
  stop: 'Stopping',
  archive: 'Archiving',
};

/** Null for a 2xx answer; else the ApiError's `error`, or a sentence naming the action. */
export async function refusalText(response: Response, action: TaskAction): Promise<string | null> {
  if (response.ok) return null;
  const answer = await apiJson(response);
  return answerErrorText(answer.ok ? answer.data : undefined, `${actionNames[action]} the task failed (${response.status}).`);
}

function taskPath(taskId: string, action: TaskAction): string {
  return `/api/tasks/${pathSegment(taskId)}/${action}`;
}

export function postTaskAction(action: Exclude<TaskAction, 'reject'>, taskId: string, value?: TaskActionValue): Promise<Response> {
  if (action === 'reassign') {
    return apiFetch(taskPath(taskId, action), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ adapter: value?.adapter }),
    });
  }
  return apiFetch(taskPath(taskId, action), { method: 'POST' });
}

/**
 * Why an accepted rejection's comment reached no agent: the task is rejected, but its agent could
 * not start again on it. Null when the agent is at work again (or the answer says nothing).
 */
export async function rerunFailure(response: Response): Promise<string | null> {
  if (!response.ok) return null;
  const answer = await apiJson(response);
  const reason = answer.ok ? text(asRecord(answer.data) ?? {}, 'rerunError') : undefined;
  return reason ? `The task is rejected, but its agent could not start again: ${reason}` : null;
}

export function postRejection(taskId: string, comment: string): Promise<Response> {
  return apiFetch(taskPath(taskId, 'reject'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ comment }),
  });
}

/**
 * The board's handler: "reject" only opens the dialog; every other action is sent, and the list
 * reloads once it has answered, whatever the status. A request that throws changes nothing.
 */
export function makeRunTaskAction(reload: () => void, openRejectDialog: (taskId: string) => void): TaskActionHandler {
  return async (action, taskId, value) => {
    if (action === 'reject') {
      openRejectDialog(taskId);
      return null;
    }
    let response: Response;
    try {
      response = await postTaskAction(action, taskId, value);
    } catch {
      return null;
    }
    reload();
    return refusalText(response, action);
  };
}
