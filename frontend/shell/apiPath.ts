/**
 * One path segment from an id, name or path, percent-encoded so that "/", "?", "#" and ".." in it
 * cannot change which address is asked for. Every value put into a request path goes through here.
 */
export function pathSegment(value: string): string {
  const encoded = encodeURIComponent(value);
  // encodeURIComponent leaves dots alone; a lone "." or ".." would still walk the path.
  return encoded === '.' || encoded === '..' ? encoded.replace(/\./g, '%2E') : encoded;
}
