// The observatory's requests. An answer counts only with a success status and a JSON body: an
// error body read as figures would show zeros where nothing is known.
import { apiFetch } from '../../../shell/apiFetch';
import { apiJson } from '../../../shell/apiJson';
import type { DarkCodeAdapterStat, DarkCodeData, DarkCodeFileStat, DarkCodeRatio, DarkCodeTrendPoint } from './DarkCodePanel';
import type { LedgerOverviewData } from './ledgerTypes';
import type { ToolActivity } from './ToolActivityPanel';
import { type LedgerRange, rangeSince } from './ledgerFormat';

/** The answer's body, or undefined when the request failed in any way. */
export async function readAnswer(path: string): Promise<unknown | undefined> {
  try {
    const response = await apiFetch(path);
    if (!response.ok) return undefined;
    const body = await apiJson(response);
    return body.ok ? body.data : undefined;
  } catch {
    return undefined;
  }
}

function objectOrNull<T>(value: unknown): T | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as T) : null;
}

function dataList<T>(value: unknown): T[] {
  const data = objectOrNull<{ data?: unknown }>(value)?.data;
  return Array.isArray(data) ? (data as T[]) : [];
}

/** The seven overview answers together, or null when any of them failed. */
export async function loadOverview(range: LedgerRange, now: number = Date.now()): Promise<LedgerOverviewData | null> {
  const query = `?since=${rangeSince(range, now)}`;
  const paths = ['', '/metrics', '/insights', '/by-goal', '/by-stage', '/cost', '/efficiency'];
  const answers = await Promise.all(paths.map((path) => readAnswer(`/api/ledger${path}${query}`)));
  if (answers.some((answer) => answer === undefined)) return null;
  const [summary, metrics, insights, goalSpend, stageSpend, cost, efficiency] = answers;
  return {
    summary: objectOrNull(summary),
    metrics: objectOrNull(metrics),
    insights: dataList(insights),
    goalSpend: dataList(goalSpend),
    stageSpend: dataList(stageSpend),
    cost: objectOrNull(cost),
    efficiency: objectOrNull(efficiency),
  };
}

/** The activity answer, or null when the request failed. */
export async function loadActivity(): Promise<ToolActivity | null> {
  const answer = await readAnswer('/api/observatory/activity');
  return objectOrNull<ToolActivity>(answer);
}

/** The four dark-code answers, each failed one replaced by its empty value. */
export async function loadDarkCode(projectId: string): Promise<DarkCodeData> {
  const project = new URLSearchParams({ projectId }).toString();
  const [ratio, files, adapters, trend] = await Promise.all([
    readAnswer(`/api/dark-code/ratio?${project}`),
    readAnswer(`/api/dark-code/by-file?${project}&limit=20`),
    readAnswer(`/api/dark-code/by-adapter?${project}`),
    readAnswer(`/api/dark-code/trend?${project}&days=30`),
  ]);
  const list = <T,>(value: unknown, key: string): T[] => {
    const found = objectOrNull<Record<string, unknown>>(value)?.[key];
    return Array.isArray(found) ? (found as T[]) : [];
  };
  return {
    ratio: objectOrNull<DarkCodeRatio>(ratio),
    files: list<DarkCodeFileStat>(files, 'files'),
    adapters: list<DarkCodeAdapterStat>(adapters, 'adapters'),
    trend: list<DarkCodeTrendPoint>(trend, 'trend'),
  };
}
