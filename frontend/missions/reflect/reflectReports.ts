// The reflect dialog's records and texts: reports as the sidecar lists them, their relative
// times, and how a learning's confidence is written and drawn.
import { theme } from '../../shell/theme';
import { asRecord, number, text } from '../../shell/records/fields';

export interface Learning {
  summary: string;
  confidence: number;
  detail?: string;
}

export interface ReflectReport {
  id: string;
  dreamNumber: number;
  createdAt: string;
  trigger: string;
  durationMs: number;
  projectName: string;
  learningsCount: number;
  /** In the answer's key order; a value that is no list has no learnings. */
  categories: Array<[string, Learning[] | null]>;
}

function readLearning(value: unknown): Learning | null {
  const record = asRecord(value);
  if (!record) return null;
  return { summary: text(record, 'summary', ''), confidence: number(record, 'confidence', 0), detail: text(record, 'detail') };
}

export function readReflectReport(value: unknown): ReflectReport | null {
  const record = asRecord(value);
  if (!record || (typeof record.id !== 'string' && typeof record.id !== 'number')) return null;
  const report = asRecord(record.report) ?? {};
  const categories = asRecord(report.categories) ?? {};
  return {
    id: String(record.id),
    dreamNumber: number(record, 'dreamNumber', 0),
    createdAt: text(record, 'createdAt', ''),
    trigger: text(record, 'trigger', ''),
    durationMs: number(record, 'durationMs', 0),
    projectName: text(report, 'projectName', ''),
    learningsCount: number(report, 'learningsCount', 0),
    categories: Object.entries(categories).map(([name, list]) => [
      name,
      Array.isArray(list) ? list.map(readLearning).filter((learning): learning is Learning => learning !== null) : null,
    ]),
  };
}

export function reflectAgo(time: string, now: number = Date.now()): string {
  if (time === '') return '';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return '';
  const elapsed = now - at;
  const minutes = Math.floor(elapsed / 60_000);
  const hours = Math.floor(elapsed / 3_600_000);
  const days = Math.floor(hours / 24);
  if (days > 0) return `${days}d ago`;
  if (hours > 0) return `${hours}h ago`;
  if (minutes > 0) return `${minutes}m ago`;
  return 'just now';
}

export function confidenceText(confidence: number): string {
  return `${Math.round(confidence * 100)}%`;
}

/** The bar's fill: its width in percent, held between 0 and 100, and its colour. */
export function confidenceBar(confidence: number): { width: number; color: string } {
  const width = Math.min(100, Math.max(0, confidence * 100));
  const color = width >= 70 ? theme.success : width >= 40 ? theme.warn : theme.textDim;
  return { width, color };
}

export function plural(count: number, word: string, words: string): string {
  return `${count} ${count === 1 ? word : words}`;
}
