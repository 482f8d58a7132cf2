// Turning a folder of the sidecar's machine into a project: the native folder dialog, the
// project's name from the folder's path, and the create request.
import { apiFetch } from '../../shell/apiFetch';
import { currentBridge } from '../../shell/hostBridge';
import { shellDialogOpenCommand } from '../../shell/hostContract';
import { type Project, readProject } from '../../shell/records/pipelineRecords';
import { responseErrorText } from '../../shell/errorText';

/** The folder's own name: "\" read as "/", trailing slashes dropped; empty for "/" or nothing. */
export function lastPathPart(path: string | null | undefined): string {
  if (!path) return '';
  const trimmed = path.replace(/\\/g, '/').replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

/** One level up, with only "/" as a separator; "/" when nothing is left. */
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut > 0 ? trimmed.slice(0, cut) : '/';
}

/**
 * What the native folder dialog gave: a folder, a cancel (the dialog showed and the user closed
 * it), or no dialog at all (outside the host, or the window shell has none or could not show it).
 */
export type NativeFolderChoice = { kind: 'chosen'; path: string } | { kind: 'cancelled' } | { kind: 'unavailable' };

/**
 * The window shell's native folder dialog. The shell answers a cancel with null and refuses the
 * call when it has no dialog to show, so only a refusal means the page must offer its own picker.
 */
export async function pickFolderNative(): Promise<NativeFolderChoice> {
  const bridge = currentBridge();
  if (!bridge) return { kind: 'unavailable' };
  let answer: unknown;
  try {
    answer = await bridge.invoke(shellDialogOpenCommand, {
      title: 'Open folder',
      multiple: false,
      directory: true,
    });
  } catch {
    return { kind: 'unavailable' };
  }
  return typeof answer === 'string' && answer !== '' ? { kind: 'chosen', path: answer } : { kind: 'cancelled' };
}

export interface FolderSource {
  pickDirectory(): Promise<string | null>;
}

export type OpenFolderResult = { ok: true; project: Project } | { ok: false; error: string };

/**
 * Creates a project for the folder the source gives, named after its last part. Null when there
 * is no folder or it has no name (the root). Throws when an OK answer cannot be read.
 */
export async function openFolderAsProject(source: FolderSource): Promise<OpenFolderResult | null> {
  const directory = await source.pickDirectory();
  if (!directory) return null;
  const name = lastPathPart(directory);
  if (!name) return null;
  const response = await apiFetch('/api/projects', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, directory }),
  });
  if (!response.ok) {
    return { ok: false, error: await responseErrorText(response, `HTTP ${response.status}`) };
  }
  const project = readProject(await response.json());
  if (!project) throw new Error('The created project has no id.');
  return { ok: true, project };
}
