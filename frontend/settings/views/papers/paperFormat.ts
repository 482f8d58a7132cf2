// Research papers: the records, their labels and colours, age, contributions, search and the
// actions each status offers.
import { theme } from '../../../shell/theme';

export interface Paper {
  id: string;
  title?: string | null;
  authors?: string | null;
  abstract?: string | null;
  source_type: string;
  source_value: string;
  status: string;
  key_contributions_json?: string | null;
  plan_id?: string | null;
  created_at: string;
}

export interface PaperContribution {
  id?: string;
  title: string;
  complexity?: string;
  description?: string;
}

export interface LinkedGoal {
  id: string;
  title: string;
  status: string;
}

const paperStatuses: Readonly<Record<string, { label: string; color: string }>> = {
  pending: { label: 'Pending', color: theme.textDim },
  analyzing: { label: 'Analyzing', color: theme.running },
  analyzed: { label: 'Analyzed', color: theme.gemini },
  planned: { label: 'Planned', color: theme.warn },
  implementing: { label: 'Implementing', color: theme.claude },
  done: { label: 'Done', color: theme.success },
  archived: { label: 'Archived', color: theme.textDim },
};

export const paperStatusLabel = (status: string): string =>
  Object.hasOwn(paperStatuses, status) ? paperStatuses[status]!.label : status;
export const paperStatusColor = (status: string): string =>
  Object.hasOwn(paperStatuses, status) ? paperStatuses[status]!.color : theme.textDim;

const sourceTypeLabels: Readonly<Record<string, string>> = { url: 'URL', pdf: 'PDF', abstract: 'Abstract' };
export const sourceTypeLabel = (type: string): string =>
  Object.hasOwn(sourceTypeLabels, type) ? sourceTypeLabels[type]! : type;

export const paperFilters = [
  { id: 'all', label: 'All' },
  { id: 'pending', label: 'Pending' },
  { id: 'analyzed', label: 'Analyzed' },
  { id: 'planned', label: 'Planned' },
  { id: 'implementing', label: 'Implementing' },
  { id: 'done', label: 'Done' },
] as const;
export type PaperFilter = (typeof paperFilters)[number]['id'];

export function complexityColor(complexity: string): string {
  if (complexity === 'low') return theme.success;
  if (complexity === 'medium') return theme.warn;
  if (complexity === 'high') return theme.error;
  return theme.textDim;
}

export function planStepColor(status: string): string {
  if (status === 'in_progress') return theme.running;
  if (status === 'completed') return theme.success;
  if (status === 'failed') return theme.error;
  return theme.textDim;
}

export function goalStatusColor(status: string): string {
  if (status === 'done' || status === 'completed') return theme.success;
  if (status === 'running' || status === 'in_progress') return theme.running;
  if (status === 'failed') return theme.error;
  return theme.textDim;
}

/** "1mo ago", "30d ago", "5h ago", "2m ago" or "just now" (also for a future or unreadable time). */
export function formatPaperAge(time: string, now: number = Date.now()): string {
  const difference = now - new Date(time).getTime();
  if (!Number.isFinite(difference) || difference <= 0) return 'just now';
  const minutes = Math.floor(difference / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 30) return `${Math.floor(days / 30)}mo ago`;
  if (days > 0) return `${days}d ago`;
  if (hours > 0) return `${hours}h ago`;
  if (minutes > 0) return `${minutes}m ago`;
  return 'just now';
}

/** The contributions the analysis found; empty for anything but a JSON list. */
export function parsePaperContributions(paper: Pick<Paper, 'key_contributions_json'>): PaperContribution[] {
  const text = paper.key_contributions_json;
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as PaperContribution[]) : [];
  } catch {
    return [];
  }
}

/** Whether the paper's title, authors or abstract holds the search text (lower-cased, not trimmed). */
export function paperMatchesQuery(paper: Pick<Paper, 'title' | 'authors' | 'abstract'>, query: string): boolean {
  if (query.trim() === '') return true;
  const needle = query.toLowerCase();
  return [paper.title, paper.authors, paper.abstract].some(
    (field) => typeof field === 'string' && field.toLowerCase().includes(needle),
  );
}

export type PaperAction = 'analyze' | 'plan' | 'reanalyze' | 'archive';

export interface PaperActionButtonSpec {
  action: PaperAction;
  label: string;
  kind: 'primary' | 'secondary' | 'danger';
}

/** The detail's action buttons for a paper of `status`, in order. */
export function paperActions(status: string): PaperActionButtonSpec[] {
  const actions: PaperActionButtonSpec[] = [];
  if (status === 'pending' || status === 'analyzing') actions.push({ action: 'analyze', label: 'Analyze', kind: 'primary' });
  else if (status === 'analyzed') actions.push({ action: 'plan', label: 'Create Plan', kind: 'primary' });
  else if (status === 'planned' || status === 'implementing')
    actions.push({ action: 'reanalyze', label: 'Re-analyze', kind: 'secondary' });
  if (status !== 'archived') actions.push({ action: 'archive', label: 'Archive', kind: 'danger' });
  return actions;
}

/** How many linked goals are complete, and their share in whole percent. */
export function implementationProgress(goals: LinkedGoal[]): { complete: number; percent: number } {
  const complete = goals.filter((goal) => goal.status === 'done' || goal.status === 'completed').length;
  return { complete, percent: goals.length === 0 ? 0 : Math.round((complete / goals.length) * 100) };
}
