// The Markdown renderer behind `MarkdownView`: GitHub-flavoured, drawn in the theme's look. Links
// open with the system rather than moving the page, and only outside web pages; remote images are
// never fetched; fenced code that names a language is highlighted. A module of its own, with the
// Markdown parser, fetched the first time Markdown is drawn (see MarkdownView).
import { type CSSProperties, type ReactNode, useEffect, useState } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternalUrl } from '../openExternalUrl';
import { theme } from '../theme';
import {
  grammarLoaded,
  highlighterModuleLoaded,
  loadEveryGrammar,
  loadHighlighter,
  readyHighlighter,
} from './syntaxHighlighter';

const styles = {
  h1: { fontSize: 18, fontWeight: 700, color: theme.text, margin: '20px 0 8px', letterSpacing: '-0.02em' },
  h2: { fontSize: 15, fontWeight: 600, color: theme.text, margin: '16px 0 6px', letterSpacing: '-0.01em' },
  h3: { fontSize: 13, fontWeight: 600, color: theme.text, margin: '12px 0 4px' },
  p: { margin: '6px 0', color: theme.textMuted },
  list: { margin: '6px 0', paddingLeft: 20 },
  li: { margin: '3px 0', color: theme.textMuted },
  strong: { color: theme.text, fontWeight: 600 },
  em: { color: theme.textMuted },
  a: { color: theme.accent, textDecoration: 'none', cursor: 'pointer' },
  blockquote: {
    borderLeft: `3px solid ${theme.accent}40`,
    paddingLeft: 12,
    margin: 8,
    color: theme.textDim,
  },
  tableScroll: { overflowX: 'auto', margin: 8 },
  table: { width: '100%', borderCollapse: 'collapse', fontSize: 12, fontFamily: theme.fontMono },
  thead: { borderBottom: `1px solid ${theme.border}` },
  th: {
    textAlign: 'left',
    padding: '6px 10px',
    fontSize: 10,
    fontWeight: 700,
    color: theme.textDim,
    textTransform: 'uppercase',
    letterSpacing: '0.05em',
  },
  td: { padding: '5px 10px', borderBottom: `1px solid ${theme.border}`, color: theme.textMuted },
  inlineCode: {
    background: theme.bgSubtle,
    padding: '1px 5px',
    borderRadius: 3,
    fontSize: 12,
    fontFamily: theme.fontMono,
    color: theme.accent,
  },
  hr: { border: 'none', borderTop: `1px solid ${theme.border}`, margin: 12 },
  highlighted: { margin: '8px 0', borderRadius: 6, fontSize: 12, border: `1px solid ${theme.border}` },
  plainCode: {
    margin: '8px 0',
    borderRadius: 6,
    padding: 12,
    fontSize: 12,
    fontFamily: theme.fontMono,
    color: theme.textMuted,
    background: theme.bgSubtle,
    border: `1px solid ${theme.border}`,
    overflow: 'auto',
    whiteSpace: 'pre-wrap',
    wordBreak: 'break-word',
  },
} satisfies Record<string, CSSProperties>;

/** A target the page never moves to: it opens outside, when it is an absolute web address. */
function OutsideLink({ target, children, ...props }: { target: string; children: ReactNode }) {
  return (
    <a
      {...props}
      href="#"
      title={target}
      style={styles.a}
      onClick={(event) => {
        event.preventDefault();
        if (target !== '') openExternalUrl(target);
      }}
    >
      {children}
    </a>
  );
}

/** Images drawn from the text itself or from the page's own origin; the page asks no one else. */
export function isLocalImage(source: string, page: Pick<Location, 'href' | 'origin'> = window.location): boolean {
  if (/^data:/i.test(source)) return true;
  try {
    return new URL(source, page.href).origin === page.origin;
  } catch {
    return false;
  }
}

export interface CodeBlockProps {
  /** The highlighter's language name. */
  language: string;
  code: string;
}

/** Plain preformatted text until the highlighter has arrived, highlighted from then on. */
export function CodeBlock({ language, code }: CodeBlockProps) {
  // Once set, the flag stays: a block that turned highlighted stays so.
  const [highlighted, setHighlighted] = useState(highlighterModuleLoaded);

  // Asked once per mount, so a block mounted after a failed load starts a fresh one.
  useEffect(() => {
    if (highlighted) return;
    let mounted = true;
    void loadHighlighter().then(() => {
      if (mounted && highlighterModuleLoaded()) setHighlighted(true);
    });
    return () => {
      mounted = false;
    };
  }, [highlighted]);

  // A language the everyday grammars lack draws plain until the whole set has come.
  const [, setGrammarArrived] = useState(false);
  useEffect(() => {
    if (!highlighted || grammarLoaded(language)) return;
    let mounted = true;
    void loadEveryGrammar().then(() => {
      if (mounted && grammarLoaded(language)) setGrammarArrived(true);
    });
    return () => {
      mounted = false;
    };
  }, [highlighted, language]);

  const ready = highlighted ? readyHighlighter() : undefined;
  if (ready) {
    const { Prism } = ready;
    return (
      <Prism language={language} style={ready.theme} PreTag="div" customStyle={styles.highlighted}>
        {code}
      </Prism>
    );
  }
  return <pre style={styles.plainCode}>{code}</pre>;
}

const remarkPlugins = [remarkGfm];

const components: Components = {
  h1: ({ node: _node, ...props }) => <h1 {...props} style={styles.h1} />,
  h2: ({ node: _node, ...props }) => <h2 {...props} style={styles.h2} />,
  h3: ({ node: _node, ...props }) => <h3 {...props} style={styles.h3} />,
  p: ({ node: _node, ...props }) => <p {...props} style={styles.p} />,
  ul: ({ node: _node, ...props }) => <ul {...props} style={styles.list} />,
  ol: ({ node: _node, ...props }) => <ol {...props} style={styles.list} />,
  li: ({ node: _node, ...props }) => <li {...props} style={styles.li} />,
  strong: ({ node: _node, ...props }) => <strong {...props} style={styles.strong} />,
  em: ({ node: _node, ...props }) => <em {...props} style={styles.em} />,
  blockquote: ({ node: _node, ...props }) => <blockquote {...props} style={styles.blockquote} />,
  table: ({ node: _node, ...props }) => (
    <div style={styles.tableScroll}>
      <table {...props} style={styles.table} />
    </div>
  ),
  thead: ({ node: _node, ...props }) => <thead {...props} style={styles.thead} />,
  th: ({ node: _node, ...props }) => <th {...props} style={styles.th} />,
  // A column's alignment from the table's delimiter row is kept.
  td: ({ node: _node, style, ...props }) => <td {...props} style={{ ...styles.td, ...style }} />,
  hr: ({ node: _node, ...props }) => <hr {...props} style={styles.hr} />,
  a: ({ node: _node, href, children, title: _title, ...props }) => (
    <OutsideLink {...props} target={href ?? ''}>
      {children}
    </OutsideLink>
  ),
  img: ({ node: _node, src, alt, ...props }) => {
    const source = typeof src === 'string' ? src : '';
    if (source !== '' && isLocalImage(source)) return <img {...props} src={source} alt={alt} />;
    return <OutsideLink target={source}>{alt || source}</OutsideLink>;
  },
  code: ({ node: _node, className, children, ...props }) => {
    const language = /language-(\w+)/.exec(className ?? '')?.[1];
    const code = textOf(children).replace(/\n$/, '');
    if (language) return <CodeBlock language={language} code={code} />;
    return (
      <code {...props} className={className} style={styles.inlineCode}>
        {code}
      </code>
    );
  },
};

function textOf(children: ReactNode): string {
  if (typeof children === 'string' || typeof children === 'number') return String(children);
  if (Array.isArray(children)) return children.map(textOf).join('');
  return '';
}

/** The document drawn from `content`, in the look of the view around it. */
export function MarkdownBody({ content }: { content: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={components}>
      {content}
    </Markdown>
  );
}
