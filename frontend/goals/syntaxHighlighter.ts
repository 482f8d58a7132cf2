// The syntax highlighter, shared by every code block. It is large (the full Prism grammar set), so
// it is fetched on its own, apart from the page's main module, and only once.
import type { ComponentType, CSSProperties } from 'react';
import type { SyntaxHighlighterProps } from 'react-syntax-highlighter';

export type HighlighterStyle = Record<string, CSSProperties>;

const highlighter: {
  module?: ComponentType<SyntaxHighlighterProps>;
  theme?: HighlighterStyle;
  pending?: Promise<void>;
} = {};

/** Whether the highlighter's module has arrived (its theme may still be on the way). */
export function highlighterModuleLoaded(): boolean {
  return highlighter.module !== undefined;
}

/** The Prism renderer with its theme, once both have arrived. */
export function readyHighlighter(): { Prism: ComponentType<SyntaxHighlighterProps>; theme: HighlighterStyle } | undefined {
  const { module, theme } = highlighter;
  return module && theme ? { Prism: module, theme } : undefined;
}

/**
 * Fetches the highlighter and its theme; concurrent callers share one load. Always resolves: a
 * failed load is forgotten, so the next call tries again.
 */
export function loadHighlighter(): Promise<void> {
  if (highlighter.module && highlighter.theme) return Promise.resolve();
  if (highlighter.pending) return highlighter.pending;
  const pending = Promise.all([
    import('react-syntax-highlighter/dist/esm/prism'),
    import('react-syntax-highlighter/dist/esm/styles/prism/one-dark'),
  ]).then(
    ([prism, oneDark]) => {
      highlighter.module = prism.default;
      highlighter.theme = oneDark.default;
    },
    () => {
      highlighter.pending = undefined;
    },
  );
  highlighter.pending = pending;
  return pending;
}
