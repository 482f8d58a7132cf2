// The git state of a project's folder as the sidecar reports it, and the requests that read and
// change it. Reads answer null when there is nothing usable, so that callers keep what they have.
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { pathSegment } from '../shell/apiPath';
import { asRecord, boolean, listOf, number, text } from '../shell/records/fields';
import { answerErrorText, thrownErrorText } from '../shell/errorText';

export interface GitStatus {
  initialized: boolean;
  /** Absent when the sidecar names none; shown as "main". */
  branch?: string;
  uncommittedChanges: number;
}

export interface GitBranch {
  name: string;
  current: boolean;
}

/** A checkout or a new branch: done, or the text saying why not. */
export type BranchChangeResult = { ok: true } | { ok: false; error: string };

const createFailedText = 'Create failed';
const checkoutFailedText = 'Checkout failed';

const jsonHeaders = { 'Content-Type': 'application/json' };

function gitPath(projectId: string, action: string): string {
  return `/api/projects/${pathSegment(projectId)}/${action}`;
}

function readGitStatus(value: unknown): GitStatus | null {
  const record = asRecord(value);
  if (!record) return null;
  const branch = text(record, 'branch');
  return {
    initialized: boolean(record, 'initialized', false),
    // An empty name says no more than a missing one.
    ...(branch ? { branch } : {}),
    uncommittedChanges: number(record, 'uncommittedChanges', 0),
  };
}

function readGitBranch(value: unknown): GitBranch | null {
  const record = asRecord(value);
  const name = record && text(record, 'name');
  if (!record || !name) return null;
  return { name, current: boolean(record, 'current', false) };
}

/** The branch in use first, the others by name in the locale's order. */
function sortBranches(branches: readonly GitBranch[]): GitBranch[] {
  return [...branches].sort((a, b) => {
    if (a.current !== b.current) return a.current ? -1 : 1;
    return a.name.localeCompare(b.name);
  });
}

/** Done only when the body says `success`; else its `error`, or `fallback` when it names none. */
async function branchChangeOf(response: Response, fallback: string): Promise<BranchChangeResult> {
  const answer = await apiJson(response);
  if (!answer.ok) return { ok: false, error: answer.error };
  const body = asRecord(answer.data);
  if (body?.success === true) return { ok: true };
  return { ok: false, error: answerErrorText(body, fallback) };
}

async function successOf(response: Response): Promise<boolean> {
  const answer = await apiJson(response);
  return answer.ok && asRecord(answer.data)?.success === true;
}

export async function fetchGitStatus(projectId: string): Promise<GitStatus | null> {
  try {
    const response = await apiFetch(gitPath(projectId, 'git-status'));
    if (!response.ok) return null;
    const answer = await apiJson(response);
    return answer.ok ? readGitStatus(answer.data) : null;
  } catch {
    return null;
  }
}

export async function fetchGitBranches(projectId: string): Promise<GitBranch[] | null> {
  try {
    const response = await apiFetch(gitPath(projectId, 'git-branches'));
    if (!response.ok) return null;
    const answer = await apiJson(response);
    if (!answer.ok || !Array.isArray(asRecord(answer.data)?.branches)) return null;
    return sortBranches(listOf(answer.data, 'branches', readGitBranch));
  } catch {
    return null;
  }
}

/** Done only when the sidecar says the checkout worked, whatever its HTTP status; else git's refusal. */
export async function checkoutBranch(projectId: string, branch: string): Promise<BranchChangeResult> {
  try {
    const response = await apiFetch(gitPath(projectId, 'git-checkout'), {
      method: 'POST',
      headers: jsonHeaders,
      body: JSON.stringify({ branch }),
    });
    return await branchChangeOf(response, checkoutFailedText);
  } catch (error) {
    return { ok: false, error: thrownErrorText(error) };
  }
}

export async function initGit(projectId: string): Promise<boolean> {
  try {
    return await successOf(await apiFetch(gitPath(projectId, 'git-init'), { method: 'POST' }));
  } catch {
    return false;
  }
}

/** `branch` is sent as given; the caller trims it. */
export async function createBranch(projectId: string, branch: string): Promise<BranchChangeResult> {
  try {
    const response = await apiFetch(gitPath(projectId, 'git-create-branch'), {
      method: 'POST',
      headers: jsonHeaders,
      body: JSON.stringify({ branch }),
    });
    return await branchChangeOf(response, createFailedText);
  } catch (error) {
    return { ok: false, error: thrownErrorText(error) };
  }
}
