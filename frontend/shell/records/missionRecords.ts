// Quick missions: the sidecar's stored form and the page's normalised form, with the reader that
// turns one into the other.
import { asRecord, type JsonRecord } from './fields';
import { textListFromJson } from './jsonText';
import type { AdapterName } from './serverRecords';

export type MissionMode = 'standard' | 'research' | 'audit' | 'plan';

export interface MissionCostEstimate {
  inputCost: number;
  outputCost: number;
  totalCost: number;
  formatted: string;
}

/** A finished mission in the page's form. */
export interface MissionResult {
  id: string;
  intent: string;
  intentClass: string;
  adapter: AdapterName;
  model: string | null;
  mode: string;
  status: string;
  resultSummary: string;
  resultContent: string;
  resultType: string;
  keyFindings: string[];
  tokensIn: number;
  tokensOut: number;
  durationMs: number;
  createdAt: string;
  completedAt: string;
  patternGroup: string | null;
  promotedToGoalId: string | null;
  missionFileExportedAt: string | null;
  missionFilePath: string | null;
  sandboxWrite: boolean;
  contextInherited: boolean;
  projectId: string | null;
  costEstimate: MissionCostEstimate | null;
}

/** The intent classifier's recommendation. */
export interface MissionClassification {
  recommendedAdapter: AdapterName;
  recommendedMode: MissionMode;
  reasoning: string;
  /** 0 to 1. */
  confidence: number;
}

function first<T>(record: JsonRecord, keys: string[], accept: (value: unknown) => value is T): T | undefined {
  for (const key of keys) {
    const value = record[key];
    if (accept(value)) return value;
  }
  return undefined;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isPresent = (value: unknown): value is unknown => value !== undefined && value !== null;

function costEstimate(value: unknown): MissionCostEstimate | null {
  const cost = asRecord(value);
  if (!cost) return null;
  const amount = (key: string) => (isNumber(cost[key]) ? (cost[key] as number) : 0);
  return {
    inputCost: amount('input_cost'),
    outputCost: amount('output_cost'),
    totalCost: amount('total_cost'),
    formatted: isText(cost.formatted) ? cost.formatted : '',
  };
}

/**
 * A `Mission` answer (snake_case; camelCase accepted where the list answers use it) in the page's
 * form. A past mission opened from the recent list passes its list entry as `entry`: the answer's
 * id, intent, class, adapter and mode fall back to the entry's, and its status to "complete".
 */
export function readMissionResult(value: unknown, entry?: MissionResult): MissionResult | null {
  const record = asRecord(value) ?? (entry ? {} : null);
  const id = (record && first(record, ['id'], isText)) ?? entry?.id;
  if (!record || !id) return null;
  const textOf = (keys: string[], fallback: string) => first(record, keys, isText) ?? fallback;
  const nullableTextOf = (keys: string[]) => first(record, keys, isText) ?? null;
  const numberOf = (keys: string[]) => first(record, keys, isNumber) ?? 0;
  const truthOf = (keys: string[]) => Boolean(first(record, keys, isPresent));
  return {
    id,
    intent: textOf(['intent'], entry?.intent ?? ''),
    intentClass: textOf(['intent_class', 'intentClass'], entry?.intentClass ?? ''),
    adapter: textOf(['assigned_adapter', 'adapter'], entry?.adapter ?? ''),
    model: nullableTextOf(['assigned_model', 'model']),
    mode: textOf(['mode'], entry?.mode ?? ''),
    status: textOf(['status'], entry ? 'complete' : ''),
    resultSummary: textOf(['result_summary', 'resultSummary'], ''),
    resultContent: textOf(['result_content', 'resultContent'], ''),
    resultType: textOf(['result_type', 'resultType'], 'text'),
    keyFindings: textListFromJson(record.key_findings),
    tokensIn: numberOf(['tokens_in', 'tokensIn']),
    tokensOut: numberOf(['tokens_out', 'tokensOut']),
    durationMs: numberOf(['duration_ms', 'durationMs']),
    createdAt: textOf(['created_at', 'createdAt'], ''),
    completedAt: textOf(['completed_at', 'completedAt'], ''),
    patternGroup: nullableTextOf(['pattern_group']),
    promotedToGoalId: nullableTextOf(['promoted_to_goal_id']),
    missionFileExportedAt: nullableTextOf(['mission_file_exported_at']),
    missionFilePath: nullableTextOf(['mission_file_path']),
    sandboxWrite: truthOf(['sandbox_write', 'sandboxWrite']),
    contextInherited: truthOf(['context_inherited', 'contextInherited']),
    projectId: nullableTextOf(['project_id', 'projectId']),
    costEstimate: costEstimate(record.cost_estimate),
  };
}

/** The mission bar's name for the reader. */
export const toMissionResult = readMissionResult;
