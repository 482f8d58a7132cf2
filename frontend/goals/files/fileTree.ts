// The project file tree as the sidecar answers it, and the texts and paths the tree derives.
import { asRecord } from '../../shell/records/fields';

export interface FileTreeEntry {
  name: string;
  path: string;
  type: 'file' | 'directory';
  children?: FileTreeEntry[];
  extension?: string;
  size?: number;
}

export function readTree(value: unknown): FileTreeEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item): FileTreeEntry[] => {
    const record = asRecord(item);
    if (!record || typeof record.name !== 'string' || typeof record.path !== 'string') return [];
    return [
      {
        name: record.name,
        path: record.path,
        type: record.type === 'directory' ? 'directory' : 'file',
        children: Array.isArray(record.children) ? readTree(record.children) : undefined,
        extension: typeof record.extension === 'string' ? record.extension : undefined,
        size: typeof record.size === 'number' ? record.size : undefined,
      },
    ];
  });
}

const mebibyte = 1024 * 1024;
const gibibyte = 1024 * mebibyte;

/**
 * The size at a row's end: none for 0 or less; gigabytes with one decimal above 1024 MB, megabytes
 * above 1024 KB, kilobytes above 1024 bytes, bytes otherwise.
 */
export function sizeText(size: number | undefined): string | null {
  if (size === undefined || !(size > 0)) return null;
  if (size > gibibyte) return `${(size / gibibyte).toFixed(1)}GB`;
  if (size > mebibyte) return `${Math.round(size / mebibyte)}MB`;
  return size > 1024 ? `${Math.round(size / 1024)}KB` : `${size}B`;
}

/** The path a rename leads to, or null when it sends nothing (a blank or the same name). */
export function renamedPath(oldPath: string, typed: string): string | null {
  const name = typed.trim();
  if (name === '') return null;
  const cut = oldPath.lastIndexOf('/');
  const next = cut >= 0 ? `${oldPath.slice(0, cut + 1)}${name}` : name;
  return next === oldPath ? null : next;
}

/** The last "/" part of a path: the text a rename starts with. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
