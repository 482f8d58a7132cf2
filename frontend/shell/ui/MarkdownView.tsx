// Markdown throughout the front end. The renderer, with the Markdown parser, is a module of its own
// (markdownRenderer) that the page's start does not fetch: the first view drawn with Markdown
// fetches it, and a view draws its text plain until the renderer has arrived.
import { type ComponentType, type CSSProperties, useEffect, useState } from 'react';
import { theme } from '../theme';

type MarkdownBody = ComponentType<{ content: string }>;

const renderer: { body?: MarkdownBody; pending?: Promise<void> } = {};

/**
 * Fetches the renderer; concurrent callers share one load. Always resolves: a failed load is
 * forgotten, so the next view drawn tries again.
 */
export function loadMarkdownRenderer(): Promise<void> {
  if (renderer.body) return Promise.resolve();
  if (renderer.pending) return renderer.pending;
  const pending = import('./markdownRenderer').then(
    (module) => {
      renderer.body = module.MarkdownBody;
    },
    () => {
      renderer.pending = undefined;
    },
  );
  renderer.pending = pending;
  return pending;
}

// The source text as it is written, in the view's own type, until it can be drawn as Markdown.
const plain: CSSProperties = { margin: '6px 0', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' };

export interface MarkdownViewProps {
  /** The Markdown source. */
  content: string;
  /** Without it the view grows with its content; with it (a number is pixels) the view scrolls. */
  maxHeight?: number | string;
}

export function MarkdownView({ content, maxHeight }: MarkdownViewProps) {
  const [Body, setBody] = useState<MarkdownBody | undefined>(() => renderer.body);

  // Asked once per mount, so a view mounted after a failed load starts a fresh one.
  useEffect(() => {
    if (Body) return;
    let mounted = true;
    void loadMarkdownRenderer().then(() => {
      const arrived = renderer.body;
      if (mounted && arrived) setBody(() => arrived);
    });
    return () => {
      mounted = false;
    };
  }, [Body]);

  const outer: CSSProperties = {
    fontSize: 13,
    lineHeight: 1.7,
    color: theme.textMuted,
    fontFamily: theme.fontSans,
    maxHeight: maxHeight ?? 'none',
    overflow: maxHeight === undefined ? 'visible' : 'auto',
  };
  return <div style={outer}>{Body ? <Body content={content} /> : <div style={plain}>{content}</div>}</div>;
}
