// Files of the chosen project attached to a mission: picked in the window shell's dialog (paths
// of the machine, kept only inside the project's folder) or in a page file chooser (names).
import { currentBridge } from '../../shell/hostBridge';
import { shellDialogOpenCommand } from '../../shell/hostContract';

const slashes = (path: string) => path.replace(/\\/g, '/');

/**
 * The picked path relative to the project folder, or null when it lies outside it. Separators
 * are made "/" first, so a Windows path is compared by its folders, and "/proj2/x" is not inside
 * "/proj".
 */
export function projectRelativePath(picked: string, directory: string): string | null {
  const folder = slashes(directory).replace(/\/+$/, '');
  const path = slashes(picked);
  if (folder === '' || !path.startsWith(`${folder}/`)) return null;
  const rest = path.slice(folder.length + 1);
  return rest === '' || rest.split('/').includes('..') ? null : rest;
}

export const lastPathName = (path: string) => slashes(path).split('/').filter(Boolean).pop() ?? path;

/** The paths picked in the native dialog; null without the host or when the dialog fails. */
export async function pickFilesNative(): Promise<string[] | null> {
  const bridge = currentBridge();
  if (!bridge) return null;
  try {
    const answer = await bridge.invoke(shellDialogOpenCommand, {
      title: 'Attach files',
      multiple: true,
      directory: false,
    });
    if (answer === null || answer === undefined) return [];
    const picked = Array.isArray(answer) ? answer : [answer];
    return picked.filter((path): path is string => typeof path === 'string' && path !== '');
  } catch {
    return null;
  }
}

/** The names of the files chosen in a page file chooser (several at once). */
export function pickFilesInPage(): Promise<string[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.addEventListener('change', () => resolve(Array.from(input.files ?? []).map((file) => file.name)));
    input.click();
  });
}
