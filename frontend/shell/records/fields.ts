// Reading fields of a JSON record whose shape the page cannot trust: a missing key and a key of
// the wrong type both give the reader's default.

export type JsonRecord = Record<string, unknown>;

export function asRecord(value: unknown): JsonRecord | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as JsonRecord) : null;
}

export function text(record: JsonRecord, key: string): string | undefined;
export function text(record: JsonRecord, key: string, fallback: string): string;
export function text(record: JsonRecord, key: string, fallback?: string): string | undefined {
  const value = record[key];
  return typeof value === 'string' ? value : fallback;
}

export function nullableText(record: JsonRecord, key: string): string | null {
  const value = record[key];
  return typeof value === 'string' ? value : null;
}

export function number(record: JsonRecord, key: string, fallback: number): number {
  const value = record[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function boolean(record: JsonRecord, key: string, fallback: boolean): boolean {
  const value = record[key];
  return typeof value === 'boolean' ? value : fallback;
}

/**
 * The array under `key` of an answer, each entry read by `read` (entries it refuses are dropped);
 * a missing array is empty.
 */
export function listOf<T>(answer: unknown, key: string, read: (entry: unknown) => T | null): T[] {
  const value = asRecord(answer)?.[key];
  if (!Array.isArray(value)) return [];
  return value.map(read).filter((entry): entry is T => entry !== null);
}
