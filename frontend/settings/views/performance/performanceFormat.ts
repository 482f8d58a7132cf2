// How the performance view writes its figures.

/** Above a minute in minutes with one decimal, else whole seconds. */
export function formatAverageTime(milliseconds: number): string {
  return milliseconds > 60_000 ? `${(milliseconds / 60_000).toFixed(1)}m` : `${(milliseconds / 1_000).toFixed(0)}s`;
}

/** Effective uses as a whole percentage of all uses; 0 without any use. */
export function effectivenessPercent(effective: number, exposures: number): number {
  return exposures > 0 ? Math.round((effective / exposures) * 100) : 0;
}

/** The present ids of a context trail, each cut to 12 characters, in the order review, task, goal. */
export function contextTrailText(trail: { review_id?: string; task_id?: string; goal_id?: string } | undefined): string {
  if (!trail) return '';
  const parts: Array<[string, string | undefined]> = [
    ['Review', trail.review_id],
    ['Task', trail.task_id],
    ['Goal', trail.goal_id],
  ];
  return parts
    .filter(([, id]) => Boolean(id))
    .map(([label, id]) => `${label} ${(id ?? '').slice(0, 12)}`)
    .join(' -> ');
}
