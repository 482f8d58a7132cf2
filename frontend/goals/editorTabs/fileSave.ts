// Writing an open file's text back to the project.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';

export function projectFileAddress(projectId: string, path: string): string {
  return `/api/projects/${pathSegment(projectId)}/files/${pathSegment(path)}`;
}

/** Whether the sidecar took the text (a 2xx answer). */
export async function saveFileText(projectId: string, path: string, content: string): Promise<boolean> {
  try {
    const response = await apiFetch(projectFileAddress(projectId, path), {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ content }),
    });
    return response.ok;
  } catch {
    return false;
  }
}
