// The records the workspace loads for the item it shows. Every load is bound to the item that
// started it: an answer that arrives once another item shows (or the workspace closed) is dropped.
import { useEffect, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, type JsonRecord } from '../../shell/records/fields';
import type { ChecklistItem, ReviewQueueItem, RiskEntry } from '../../shell/reviewStore';

export interface ReviewSummaryFigures {
  adapter?: string;
  model?: string | null;
  duration?: string | number;
  tokensIn?: number;
  tokensOut?: number;
  pipelineRole?: string;
  filesChanged?: number;
  linesAdded?: number;
  linesRemoved?: number;
}

export interface ReviewAnalysis {
  summary?: ReviewSummaryFigures | null;
  riskMap?: RiskEntry[];
  checklist?: ChecklistItem[];
}

/** The task and its design document as the sidecar sent them; an error body counts as a record. */
export interface ReviewItemRecords {
  task: JsonRecord | null;
  spec: JsonRecord | null;
}

/** The JSON body of an answer whatever its status, or null when it failed or is not JSON. */
async function bodyOf(path: string): Promise<unknown> {
  try {
    const response = await apiFetch(path);
    return await response.json();
  } catch {
    return null;
  }
}

export function useReviewItemRecords(item: ReviewQueueItem | undefined): ReviewItemRecords {
  const [records, setRecords] = useState<ReviewItemRecords & { for?: ReviewQueueItem }>({ task: null, spec: null });
  useEffect(() => {
    setRecords({ task: null, spec: null, for: item });
    if (!item || item.targetType !== 'task') return;
    let current = true;
    void (async () => {
      const task = asRecord(await bodyOf(`/api/tasks/${pathSegment(item.targetId)}`));
      if (!current) return;
      setRecords({ task, spec: null, for: item });
      const specId = task?.spec_id;
      if (typeof specId !== 'string' || specId === '') return;
      const spec = asRecord(await bodyOf(`/api/specs/${pathSegment(specId)}`));
      if (current) setRecords({ task, spec, for: item });
    })();
    return () => {
      current = false;
    };
  }, [item]);
  // Until the effect has run for a new item, nothing of the last one shows.
  return records.for === item ? records : { task: null, spec: null };
}

export function useReviewAnalysis(targetId: string | undefined): ReviewAnalysis | null {
  const [analysis, setAnalysis] = useState<{ for?: string; value: ReviewAnalysis | null }>({ value: null });
  useEffect(() => {
    setAnalysis({ for: targetId, value: null });
    if (targetId === undefined) return;
    let current = true;
    void (async () => {
      let value: ReviewAnalysis | null = null;
      try {
        const response = await apiFetch(`/api/tasks/${pathSegment(targetId)}/review-analysis`);
        if (response.ok) value = asRecord(await response.json()) as ReviewAnalysis | null;
      } catch {
        value = null;
      }
      if (current) setAnalysis({ for: targetId, value });
    })();
    return () => {
      current = false;
    };
  }, [targetId]);
  return analysis.for === targetId ? analysis.value : null;
}

/** The error text of a refused answer: its `error` (or `message`), else its status. */
/** The codes of a refusal that says the item was decided elsewhere: nothing is left to review. */
export const alreadyDecidedCodes: readonly string[] = ['TASK_STATUS', 'SPEC_NOT_READY'];

/** The refusal's text, and whether it says the item is no longer waiting for review. */
export async function readRefusal(response: Response): Promise<{ text: string; decided: boolean }> {
  let code: unknown;
  try {
    code = asRecord(await response.clone().json())?.code;
  } catch {
    code = undefined;
  }
  const decided = response.status === 409 && typeof code === 'string' && alreadyDecidedCodes.includes(code);
  return { text: await refusalText(response), decided };
}

export async function refusalText(response: Response): Promise<string> {
  try {
    const body = asRecord(await response.json());
    const error = body?.error ?? body?.message;
    if (typeof error === 'string' && error !== '') return error;
    const nested = asRecord(error)?.message;
    if (typeof nested === 'string' && nested !== '') return nested;
  } catch {
    // The status says it.
  }
  return `Request failed (${response.status})`;
}

export const jsonHeaders = { 'Content-Type': 'application/json' };
