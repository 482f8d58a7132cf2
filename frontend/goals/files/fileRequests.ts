// The requests the file browser sends for a project's files, and for folders and files outside a
// project by their full path; a file's project-relative path travels as one path segment.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord } from '../../shell/records/fields';
import { type FileTreeEntry, readTree } from './fileTree';
import { responseErrorText } from '../../shell/errorText';

const jsonHeaders = { 'Content-Type': 'application/json' };

function fileAddress(projectId: string, path: string): string {
  return `/api/projects/${projectId}/files/${pathSegment(path)}`;
}

export interface ProjectTree {
  tree: FileTreeEntry[];
  directory: string;
}

/** Opens a folder (its listing) or a file (its content) by its full path; the answer as it came. */
export function openPath(path: string): Promise<Response> {
  return apiFetch(`/api/files/open?path=${encodeURIComponent(path)}`);
}

/** The tree three levels deep, read whatever the status; rejects when the body is not JSON. */
export async function fetchProjectTree(projectId: string): Promise<ProjectTree> {
  const response = await apiFetch(`/api/projects/${projectId}/files?depth=3`);
  const body = asRecord(await response.json());
  const directory = body?.directory;
  return { tree: readTree(body?.tree), directory: typeof directory === 'string' ? directory : '' };
}

/** The file's text; undefined when the answer carries none. */
export async function fetchProjectFile(projectId: string, path: string): Promise<string | undefined> {
  const response = await apiFetch(fileAddress(projectId, path));
  const content = asRecord(await response.json())?.content;
  return typeof content === 'string' ? content : undefined;
}

/** The refusal of a change: the answer's `error`, else the given fallback; null on a 2xx answer. */
async function refusalOf(response: Response, fallback: string): Promise<string | null> {
  if (response.ok) return null;
  return responseErrorText(response, fallback);
}

export async function createProjectFile(projectId: string, path: string): Promise<string | null> {
  const response = await apiFetch(fileAddress(projectId, path), {
    method: 'PUT',
    headers: jsonHeaders,
    body: JSON.stringify({ content: '' }),
  });
  return refusalOf(response, 'Create failed');
}

export async function renameProjectPath(projectId: string, path: string, newPath: string): Promise<string | null> {
  const response = await apiFetch(fileAddress(projectId, path), {
    method: 'PUT',
    headers: jsonHeaders,
    body: JSON.stringify({ rename: newPath }),
  });
  return refusalOf(response, 'Rename failed');
}

export async function deleteProjectPath(projectId: string, path: string): Promise<string | null> {
  const response = await apiFetch(fileAddress(projectId, path), { method: 'DELETE' });
  return refusalOf(response, 'Delete failed');
}
