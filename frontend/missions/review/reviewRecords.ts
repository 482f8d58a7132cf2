// The records the workspace loads for the item it shows. Every load is bound to the item that
// started it: an answer that arrives once another item shows (or the workspace closed) is dropped.
import { useEffect, useState } from 'react';
import { pathSegment } from '../../shell/apiPath';
import { asRecord, type JsonRecord } from '../../shell/records/fields';
import type { ChecklistItem, ReviewQueueItem, RiskEntry } from '../../shell/reviewStore';
import { bodyOf, okBodyOf, taskPath } from './reviewRequests';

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

export function useReviewItemRecords(item: ReviewQueueItem | undefined): ReviewItemRecords {
  const [records, setRecords] = useState<ReviewItemRecords & { for?: ReviewQueueItem }>({ task: null, spec: null });
  useEffect(() => {
    setRecords({ task: null, spec: null, for: item });
    if (!item || item.targetType !== 'task') return;
    let current = true;
    void (async () => {
      const task = asRecord(await bodyOf(taskPath(item.targetId)));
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
      const body = await okBodyOf(`${taskPath(targetId)}/review-analysis`);
      const value = body ? (asRecord(body.value) as ReviewAnalysis | null) : null;
      if (current) setAnalysis({ for: targetId, value });
    })();
    return () => {
      current = false;
    };
  }, [targetId]);
  return analysis.for === targetId ? analysis.value : null;
}
