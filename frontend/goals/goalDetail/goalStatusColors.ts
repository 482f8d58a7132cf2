// A status's colour depends on where it is shown: the same word reads differently on a badge, on a
// card's dot and in the timeline.
import { theme } from '../../shell/theme';

export type StatusPlace = 'badge' | 'taskDot' | 'specDot' | 'specTimeline' | 'taskTimeline';

type Token = 'success' | 'running' | 'accent' | 'error' | 'textDim';

const statusTable: Readonly<Record<string, Readonly<Record<StatusPlace, Token>>>> = {
  approved: { badge: 'success', taskDot: 'success', specDot: 'success', specTimeline: 'success', taskTimeline: 'success' },
  done: { badge: 'success', taskDot: 'success', specDot: 'textDim', specTimeline: 'textDim', taskTimeline: 'textDim' },
  running: { badge: 'running', taskDot: 'running', specDot: 'textDim', specTimeline: 'textDim', taskTimeline: 'running' },
  draft: { badge: 'running', taskDot: 'textDim', specDot: 'running', specTimeline: 'running', taskTimeline: 'textDim' },
  pending_review: { badge: 'accent', taskDot: 'textDim', specDot: 'accent', specTimeline: 'accent', taskTimeline: 'textDim' },
  awaiting_review: { badge: 'accent', taskDot: 'accent', specDot: 'textDim', specTimeline: 'textDim', taskTimeline: 'textDim' },
  failed: { badge: 'error', taskDot: 'error', specDot: 'textDim', specTimeline: 'textDim', taskTimeline: 'error' },
};

export function statusColor(status: string, place: StatusPlace): string {
  const row = Object.hasOwn(statusTable, status) ? statusTable[status] : undefined;
  return theme[row?.[place] ?? 'textDim'];
}
