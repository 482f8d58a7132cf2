// The requests of the editor pane and its finders: the project's files for quick open, one file's
// text, a search in the files' contents. A file's project-relative path travels as one segment.
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, listOf, number, text } from '../../shell/records/fields';
import { readTree } from '../files/fileTree';
import { projectFileAddress } from './fileSave';
import { filesOfTree } from './quickOpenMatch';

export interface FileSearchHit {
  path: string;
  line: number;
  text: string;
}

/** The address an image tab's picture is loaded from, relative to the page's own origin. */
export function rawFileAddress(projectId: string, path: string): string {
  return `${projectFileAddress(projectId, path)}?raw=1`;
}

/** Every file of the project's tree (ten levels deep) in walk order; null when it cannot be read. */
export async function fetchProjectFiles(projectId: string): Promise<string[] | null> {
  try {
    const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/files?depth=10`);
    if (!response.ok) return null;
    return filesOfTree(readTree(asRecord(await response.json())?.tree));
  } catch {
    return null;
  }
}

/**
 * The answer to a read of one file: its `content` when the answer has a text, else undefined.
 * Rejects when the request fails or its answer cannot be read.
 */
export async function readFileText(projectId: string, path: string): Promise<string | undefined> {
  const response = await apiFetch(projectFileAddress(projectId, path));
  const content = asRecord(await response.json())?.content;
  return typeof content === 'string' ? content : undefined;
}

/** At most 30 hits for `query`, sent as typed; none when the search fails. */
export async function searchProjectFiles(projectId: string, query: string): Promise<FileSearchHit[]> {
  try {
    const search = new URLSearchParams({ q: query, limit: '30' });
    const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/search?${search.toString()}`);
    if (!response.ok) return [];
    return listOf(await response.json(), 'results', (entry) => {
      const record = asRecord(entry);
      const path = record && text(record, 'path');
      if (!record || !path) return null;
      return { path, line: number(record, 'line', 0), text: text(record, 'text', '') };
    });
  } catch {
    return [];
  }
}
