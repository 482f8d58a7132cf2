// The syntax highlighter, shared by every code block. It is fetched on its own, apart from the
// page's main module, and only once: first with the everyday grammars, and with the whole grammar
// set only when a block names a language those lack.
import type { ComponentType, CSSProperties } from 'react';
import type { SyntaxHighlighterProps } from 'react-syntax-highlighter';

export type HighlighterStyle = Record<string, CSSProperties>;

const highlighter: {
  module?: ComponentType<SyntaxHighlighterProps>;
  theme?: HighlighterStyle;
  pending?: Promise<void>;
  hasGrammar?: (language: string) => boolean;
  everyGrammar?: boolean;
  pendingEveryGrammar?: Promise<void>;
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
    import('./everydayGrammars'),
    import('react-syntax-highlighter/dist/esm/styles/prism/one-dark'),
  ]).then(
    ([everyday, oneDark]) => {
      // The whole set may have come first, for a block that asked for it.
      if (!highlighter.everyGrammar) {
        highlighter.module = everyday.Prism;
        highlighter.hasGrammar = everyday.hasGrammar;
      }
      highlighter.theme = oneDark.default;
    },
    () => {
      highlighter.pending = undefined;
    },
  );
  highlighter.pending = pending;
  return pending;
}

/**
 * Whether a block in `language` has nothing more to wait for: its grammar is loaded, or the whole
 * set is, in which case a language it lacks stays plain.
 */
export function grammarLoaded(language: string): boolean {
  return highlighter.everyGrammar === true || highlighter.hasGrammar?.(language) === true;
}

/**
 * Fetches the whole grammar set, once; concurrent callers share one load. Always resolves: a
 * failed load is forgotten, so the next block in a rare language tries again.
 */
export function loadEveryGrammar(): Promise<void> {
  if (highlighter.everyGrammar) return Promise.resolve();
  if (highlighter.pendingEveryGrammar) return highlighter.pendingEveryGrammar;
  const pending = import('react-syntax-highlighter/dist/esm/prism').then(
    (prism) => {
      highlighter.module = prism.default;
      highlighter.everyGrammar = true;
    },
    () => {
      highlighter.pendingEveryGrammar = undefined;
    },
  );
  highlighter.pendingEveryGrammar = pending;
  return pending;
}
