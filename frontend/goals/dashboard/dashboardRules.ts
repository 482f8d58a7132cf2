// The dashboard's decisions that need no page: whether a project is offered a reverse design
// document, where the arrow keys move among the action cards, and what the home panel labels.
import type { Project } from '../../shell/records/pipelineRecords';

/** Top-level names (lower case) that show a project already has a design document or agent notes. */
const designDocumentNames = new Set(['spec.md', 'specs', '.kestrune', 'claude.md', 'gemini.md', 'agents.md']);

export interface ProjectSurvey {
  /** The goals answer's `total`; anything but a number counts as none. */
  goalTotal: unknown;
  /** The top-level entries of the project's tree. */
  topLevel: ReadonlyArray<{ name?: unknown }>;
  /** Whether a reverse design document of the project is stored already. */
  hasStoredSpec?: boolean;
}

/**
 * Offered when the project has no goals, has files, has no stored reverse design document and
 * none of its top-level entries is a design document.
 */
export function offersReverseSpec({ goalTotal, topLevel, hasStoredSpec = false }: ProjectSurvey): boolean {
  const hasGoals = typeof goalTotal === 'number' && goalTotal > 0;
  const hasDocument =
    hasStoredSpec ||
    topLevel.some((entry) => designDocumentNames.has((typeof entry.name === 'string' ? entry.name : '').toLowerCase()));
  return !hasGoals && topLevel.length > 0 && !hasDocument;
}

export type CardMove = { to: 'card'; index: number } | { to: 'composer' } | { to: 'stay' };

/** Where an arrow key moves the focus from card `index` of a grid two cards wide. */
export function cardMove(index: number, key: string, count: number): CardMove {
  const card = (target: number): CardMove =>
    target >= 0 && target < count ? { to: 'card', index: target } : { to: 'stay' };
  switch (key) {
    case 'ArrowDown':
      return card(index + 2);
    case 'ArrowUp':
      return index < 2 ? { to: 'composer' } : card(index - 2);
    case 'ArrowRight':
      return card(index + 1);
    case 'ArrowLeft':
      return card(index - 1);
    default:
      return { to: 'stay' };
  }
}

/** The last part of the project's folder, or its name when the folder gives none. */
export function projectLabel(project: Pick<Project, 'directory' | 'name'>): string {
  return project.directory.split('/').pop() || project.name;
}

/** The text before the first blank of a configured user name. */
export function firstWord(name: string): string {
  return name.trim().split(/\s+/)[0] ?? '';
}
