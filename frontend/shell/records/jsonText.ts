// Some stored fields carry JSON as text (`verify_json`, `depends_on`, `available_adapters_json`,
// ...). Readers take an empty value when such a field is missing or does not parse.

/** The parsed value, or undefined when the field is missing, not text, or not JSON. */
export function parseJsonText(text: unknown): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A JSON array of texts; an empty list for anything else. */
export function textListFromJson(text: unknown): string[] {
  const value = parseJsonText(text);
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

/** A JSON object; null for anything else (arrays included). */
export function objectFromJson(text: unknown): Record<string, unknown> | null {
  const value = parseJsonText(text);
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}
