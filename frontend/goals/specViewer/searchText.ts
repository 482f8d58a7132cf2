// Searching a design document's text: literal, without regard to case.

function literalPattern(search: string, flags: string): RegExp {
  return new RegExp(search.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), flags);
}

/** Non-overlapping occurrences of `search` in `text`. */
export function countMatches(text: string, search: string): number {
  if (search === '') return 0;
  return text.match(literalPattern(search, 'gi'))?.length ?? 0;
}

/** The text cut around every occurrence, each occurrence a piece of its own and marked as a match. */
export function splitAroundMatches(text: string, search: string): { piece: string; match: boolean }[] {
  if (search === '') return [{ piece: text, match: false }];
  const pieces: { piece: string; match: boolean }[] = [];
  const pattern = literalPattern(search, 'gi');
  let from = 0;
  for (let found = pattern.exec(text); found; found = pattern.exec(text)) {
    if (found.index > from) pieces.push({ piece: text.slice(from, found.index), match: false });
    pieces.push({ piece: found[0], match: true });
    from = found.index + found[0].length;
  }
  if (from < text.length) pieces.push({ piece: text.slice(from), match: false });
  return pieces;
}
