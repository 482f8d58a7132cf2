// What the goals list shares with the design document viewer without loading the viewer, which
// brings the Markdown renderer and is fetched only when a document is opened.
export type NoticeType = 'success' | 'error';

/** Marks the viewer's search field, which Ctrl/Cmd+F focuses. */
export const specSearchAttribute = 'data-spec-search';
