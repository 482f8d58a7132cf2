// Research papers as the sidecar keeps them, their analysed contributions and the plan steps made
// from them.
import { asRecord, nullableText, text } from './fields';
import { parseJsonText } from './jsonText';

export interface Paper {
  id: string;
  title: string | null;
  authors: string | null;
  abstract: string | null;
  source_type: string;
  source_value: string;
  status: string;
  key_contributions_json: string | null;
  plan_id: string | null;
  created_at: string;
}

export function readPaper(value: unknown): Paper | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    title: nullableText(record, 'title'),
    authors: nullableText(record, 'authors'),
    abstract: nullableText(record, 'abstract'),
    source_type: text(record, 'source_type', ''),
    source_value: text(record, 'source_value', ''),
    status: text(record, 'status', ''),
    key_contributions_json: nullableText(record, 'key_contributions_json'),
    plan_id: nullableText(record, 'plan_id'),
    created_at: text(record, 'created_at', ''),
  };
}

export interface PaperContribution {
  /** Absent ids are stood in for by the position. */
  id: string | null;
  title: string;
  description: string | null;
  complexity: string | null;
}

/** The contributions in `key_contributions_json`; text that is not a JSON array gives none. */
export function readContributions(json: string | null): PaperContribution[] {
  const parsed = parseJsonText(json);
  if (!Array.isArray(parsed)) return [];
  return parsed.flatMap((entry) => {
    const record = asRecord(entry);
    if (!record) return [];
    return [
      {
        id: nullableText(record, 'id'),
        title: text(record, 'title', ''),
        description: nullableText(record, 'description'),
        complexity: nullableText(record, 'complexity'),
      },
    ];
  });
}

export interface PlanStep {
  id: string;
  title: string;
  description: string | null;
}

export function readPlanStep(value: unknown): PlanStep | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return { id, title: text(record, 'title', ''), description: nullableText(record, 'description') };
}
