// What the learning panel reads out of the agents' live output: the text under three bold
// headings, kept per run in a bounded buffer, and the ten runs that spoke most recently.

export interface LearningEntry {
  taskId: string;
  whatBuilding: string | null;
  approach: string | null;
  status: 'building' | 'complete';
}

export const bufferLimit = 64_000;
export const entryLimit = 10;

export const headings = {
  whatBuilding: 'What You Are Building',
  approach: 'Approach',
  whatChanged: 'What Changed',
} as const;

const skipped = /[:\s]*/y;

const headingPatterns = new Map<string, RegExp>();

// The headings are plain words, so they go into the pattern as they are.
function headingPattern(heading: string): RegExp {
  let pattern = headingPatterns.get(heading);
  if (!pattern) {
    pattern = new RegExp(`\\*\\*${heading}\\*\\*`, 'i');
    headingPatterns.set(heading, pattern);
  }
  return pattern;
}

/**
 * The text under `**heading**` in `buffer` (in any letter case), up to the next line that starts
 * with "**" or "##"; null when absent or empty.
 */
export function sectionText(buffer: string, heading: string): string | null {
  const found = headingPattern(heading).exec(buffer);
  if (!found) return null;
  skipped.lastIndex = found.index + found[0].length;
  skipped.exec(buffer);
  const start = skipped.lastIndex;
  let end = buffer.length;
  for (let lineBreak = buffer.indexOf('\n', start); lineBreak >= 0; lineBreak = buffer.indexOf('\n', lineBreak + 1)) {
    const next = buffer.slice(lineBreak + 1, lineBreak + 3);
    if (next === '**' || next === '##') {
      end = lineBreak;
      break;
    }
  }
  const text = buffer.slice(start, end).trim();
  return text === '' ? null : text;
}

export interface Commentary {
  /** Per run id, the run's last 64,000 characters of output. */
  buffers: Map<string, string>;
  entries: LearningEntry[];
}

/** An output chunk of a run; the entries come back unchanged (the same array) when no section shows. */
export function takeOutput(commentary: Commentary, runId: string, data: string): LearningEntry[] {
  if (data === '') return commentary.entries;
  const buffer = `${commentary.buffers.get(runId) ?? ''}${data}`.slice(-bufferLimit);
  commentary.buffers.set(runId, buffer);
  const whatBuilding = sectionText(buffer, headings.whatBuilding);
  const approach = sectionText(buffer, headings.approach);
  const whatChanged = sectionText(buffer, headings.whatChanged);
  if (whatBuilding === null && approach === null && whatChanged === null) return commentary.entries;
  const earlier = commentary.entries.find((entry) => entry.taskId === runId);
  const entry: LearningEntry = {
    taskId: runId,
    whatBuilding: whatBuilding ?? earlier?.whatBuilding ?? null,
    approach: approach ?? earlier?.approach ?? null,
    status: whatChanged !== null ? 'complete' : 'building',
  };
  return [entry, ...commentary.entries.filter((other) => other.taskId !== runId)].slice(0, entryLimit);
}

/** A run's end: its entry turns complete in place and its buffer goes. */
export function takeCompletion(commentary: Commentary, runId: string): LearningEntry[] {
  commentary.buffers.delete(runId);
  if (!commentary.entries.some((entry) => entry.taskId === runId)) return commentary.entries;
  return commentary.entries.map((entry) => (entry.taskId === runId ? { ...entry, status: 'complete' } : entry));
}

export interface PanelPosition {
  x: number;
  y: number;
}

export const positionKey = 'kestrune:learn-panel-pos';

export function readStoredPosition(storage: Pick<Storage, 'getItem'> | undefined): PanelPosition | null {
  try {
    const value: unknown = JSON.parse(storage?.getItem(positionKey) ?? '');
    if (typeof value !== 'object' || value === null) return null;
    const { x, y } = value as Record<string, unknown>;
    return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
  } catch {
    return null;
  }
}

const clampWidth = 600;
const clampHeight = 120;

/** A dragged position, held inside the window. */
export function clampPosition(x: number, y: number, windowWidth: number, windowHeight: number): PanelPosition {
  return {
    x: Math.min(Math.max(x, 0), Math.max(0, windowWidth - clampWidth)),
    y: Math.min(Math.max(y, 0), Math.max(0, windowHeight - clampHeight)),
  };
}
