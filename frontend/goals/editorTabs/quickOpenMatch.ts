// Quick open's list: the project's files in the tree's order, and the ones a query matches.

/** The files of a tree walked depth first in the answer's order; folders add only their files. */
export function filesOfTree(entries: ReadonlyArray<{ path: string; type: string; children?: unknown }>): string[] {
  const files: string[] = [];
  const walk = (level: ReadonlyArray<{ path: string; type: string; children?: unknown }>) => {
    for (const entry of level) {
      if (entry.type === 'file') files.push(entry.path);
      if (Array.isArray(entry.children)) walk(entry.children as typeof level);
    }
  };
  walk(entries);
  return files;
}

export const mostQuickOpenRows = 50;

/** Whether `query`'s characters occur in `path` in order, side by side or apart; neither is trimmed. */
function matchesInOrder(path: string, query: string): boolean {
  let at = 0;
  for (const character of query) {
    at = path.indexOf(character, at);
    if (at < 0) return false;
    at += character.length;
  }
  return true;
}

/** The first 50 paths that hold the query as a substring or in order, ignoring case; in list order. */
export function quickOpenMatches(files: readonly string[], query: string): string[] {
  if (query === '') return files.slice(0, mostQuickOpenRows);
  const wanted = query.toLowerCase();
  const shown: string[] = [];
  for (const file of files) {
    if (shown.length === mostQuickOpenRows) break;
    if (matchesInOrder(file.toLowerCase(), wanted)) shown.push(file);
  }
  return shown;
}
