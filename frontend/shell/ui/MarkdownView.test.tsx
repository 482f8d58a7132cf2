import { act, fireEvent, render, screen } from '@testing-library/react';
import type { SyntaxHighlighterProps } from 'react-syntax-highlighter';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installBridge, removeBridge } from '../testBridge';
import { theme } from '../theme';
import { CodeBlock, isLocalImage } from './markdownRenderer';
import { loadMarkdownRenderer, MarkdownView } from './MarkdownView';
import { loadHighlighter } from './syntaxHighlighter';

// The highlighter's lazily loaded modules, held back or failed at will: the everyday grammars
// (here only ts, go, rust) and the whole grammar set.
const loads = vi.hoisted(() => ({
  fail: false,
  gate: Promise.resolve(),
  highlighterLoads: 0,
  everyGrammarLoads: 0,
  lastProps: undefined as SyntaxHighlighterProps | undefined,
}));
const oneDark = vi.hoisted(() => ({ 'code[class*="language-"]': { color: '#abb2bf' } }));

function highlighterMock(grammars: string) {
  return (props: SyntaxHighlighterProps) => {
    loads.lastProps = props;
    return (
      <div data-testid="highlighted" data-language={props.language} data-grammars={grammars}>
        {props.children}
      </div>
    );
  };
}

vi.mock('./everydayGrammars', async () => {
  loads.highlighterLoads++;
  await loads.gate;
  if (loads.fail) throw new Error('chunk failed to load');
  return {
    Prism: highlighterMock('everyday'),
    hasGrammar: (language: string) => ['ts', 'go', 'rust'].includes(language),
  };
});
vi.mock('react-syntax-highlighter/dist/esm/prism', () => {
  loads.everyGrammarLoads++;
  return { default: highlighterMock('every') };
});
vi.mock('react-syntax-highlighter/dist/esm/styles/prism/one-dark', () => ({ default: oneDark }));

function gate() {
  let open!: () => void;
  loads.gate = new Promise<void>((resolve) => {
    open = resolve;
  });
  return open;
}

const settle = () => act(async () => {});

// The views below draw the document at once, as they do once the page has fetched the renderer.
beforeAll(() => loadMarkdownRenderer());

afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

// Runs first: the highlighter stays loaded for the rest of the file.
describe('loading the highlighter', () => {
  it('shares one load, forgets a failed one, and is retried by the next code block', async () => {
    loads.fail = true;
    const first = loadHighlighter();
    expect(loadHighlighter()).toBe(first);
    render(<CodeBlock language="ts" code="const failed = 1;" />);
    await act(() => first);
    await settle();
    expect(loads.highlighterLoads).toBe(1);
    expect(screen.getByText('const failed = 1;').tagName).toBe('PRE');

    loads.fail = false;
    const open = gate();
    render(<CodeBlock language="ts" code="const later = 2;" />);
    expect(screen.getByText('const later = 2;').tagName).toBe('PRE');
    open();
    await settle();
    expect(loads.highlighterLoads).toBe(2);
    expect(screen.getByTestId('highlighted')).toHaveTextContent('const later = 2;');
    // A block that saw its load fail stays plain.
    expect(screen.getByText('const failed = 1;').tagName).toBe('PRE');

    await loadHighlighter();
    render(<CodeBlock language="rust" code="fn main() {}" />);
    expect(screen.getAllByTestId('highlighted')).toHaveLength(2);
    expect(loads.highlighterLoads).toBe(2);
    expect(loads.everyGrammarLoads).toBe(0);
  });

  it('draws highlighted code with the oneDark theme in a plain block with its own frame', () => {
    render(<CodeBlock language="go" code="package main" />);
    expect(loads.lastProps).toMatchObject({
      language: 'go',
      style: oneDark,
      PreTag: 'div',
      customStyle: { margin: '8px 0', borderRadius: 6, fontSize: 12, border: `1px solid ${theme.border}` },
    });
  });

  // Runs after the everyday load: from here on every block draws with the whole set.
  it('fetches the whole grammar set once, for the first block in a language the everyday grammars lack', async () => {
    render(<CodeBlock language="haskell" code="main = pure ()" />);
    render(<CodeBlock language="elixir" code="IO.puts 1" />);
    await settle();
    expect(loads.everyGrammarLoads).toBe(1);
    for (const block of screen.getAllByTestId('highlighted')) expect(block).toHaveAttribute('data-grammars', 'every');
    render(<CodeBlock language="ts" code="const after = 3;" />);
    expect(screen.getByText('const after = 3;')).toHaveAttribute('data-grammars', 'every');
    expect(loads.everyGrammarLoads).toBe(1);
  });
});

describe('code in Markdown', () => {
  it.each([
    { name: 'a block tagged c++', markdown: '```c++\nint x;\n```', language: 'c', code: 'int x;' },
    { name: 'a block tagged objective-c', markdown: '```objective-c\n@end\n```', language: 'objective', code: '@end' },
    { name: 'a block ending in two line breaks', markdown: '```python\nprint(1)\n\n```', language: 'python', code: 'print(1)\n' },
  ])('$name goes to the highlighter as $language', ({ markdown, language, code }) => {
    render(<MarkdownView content={markdown} />);
    const block = screen.getByTestId('highlighted');
    expect(block).toHaveAttribute('data-language', language);
    expect(loads.lastProps?.children).toBe(code);
  });

  it('a block without a language and inline code show in the inline style, never highlighted', () => {
    const { container } = render(<MarkdownView content={'```\nplain text\n```\n\nSay `hi` here.'} />);
    expect(screen.queryByTestId('highlighted')).toBeNull();
    const [fenced, inline] = [...container.querySelectorAll('code')];
    expect(fenced?.parentElement?.tagName).toBe('PRE');
    expect(fenced?.textContent).toBe('plain text');
    expect(inline?.textContent).toBe('hi');
    expect(inline?.parentElement?.tagName).toBe('P');
    for (const code of [fenced, inline]) {
      expect(code).toHaveStyle({ color: theme.accent, background: theme.bgSubtle, fontSize: '12px' });
    }
  });
});

describe('links', () => {
  const click = (markdown: string) => {
    render(<MarkdownView content={markdown} />);
    const link = screen.getByRole('link');
    expect(link).toHaveAttribute('href', '#');
    // A prevented click returns false.
    expect(fireEvent.click(link)).toBe(false);
    return link;
  };

  // Only absolute web addresses leave the page; the rest would hand a file, a share or a script
  // to the system's opener.
  const targets = [
    { target: 'https://example.com/docs?x=1', opened: 'https://example.com/docs?x=1' },
    { target: 'docs/setup.md', opened: null },
    { target: '../CHANGELOG.md#v015', opened: null },
    { target: 'javascript:alert(1)', opened: null },
    { target: 'JavaScript:alert(1)', opened: null },
    { target: 'file:///etc/passwd', opened: null },
    { target: 'mailto:someone@example.com', opened: null },
    { target: '\\\\host\\share', opened: null },
  ];

  it.each(targets)('$target inside the host: opened with the system: $opened', async ({ target, opened }) => {
    const invoke = installBridge(async () => null);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    click(`[the link](<${target}>)`);
    await settle();
    expect(invoke.mock.calls).toEqual(opened ? [['open_url', { url: opened }]] : []);
    expect(open).not.toHaveBeenCalled();
  });

  it.each(targets)('$target in a browser: a new window gets $opened', ({ target, opened }) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    click(`[the link](<${target}>)`);
    expect(open.mock.calls).toEqual(opened ? [[opened, '_blank', 'noopener']] : []);
  });
});

describe('images', () => {
  it.each([
    { source: 'data:image/png;base64,iVBORw0KGgo=', local: true },
    { source: '/logo.svg', local: true },
    { source: 'https://tracker.example/p.png', local: false },
    { source: '//tracker.example/p.png', local: false },
    { source: 'http://localhost:9/p.png', local: false },
  ])('$source is drawn without asking another origin: $local', ({ source, local }) => {
    expect(isLocalImage(source, { href: 'http://127.0.0.1:7842/', origin: 'http://127.0.0.1:7842' })).toBe(local);
  });

  it('draws images of the page itself, and shows a remote one as a link without asking for it', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { container } = render(
      <MarkdownView
        content={`![logo](/logo.svg) ![self](${window.location.origin}/a.png) ![tracker](https://tracker.example/p.png) ![](http://a.example/b.png)`}
      />,
    );
    const drawn = [...container.querySelectorAll('img')].map((image) => image.getAttribute('src'));
    expect(drawn).toEqual(['/logo.svg', `${window.location.origin}/a.png`]);
    expect(container.innerHTML).not.toContain('src="https://tracker.example');
    const tracker = screen.getByRole('link', { name: 'tracker' });
    expect(tracker).toHaveAttribute('title', 'https://tracker.example/p.png');
    fireEvent.click(tracker);
    expect(open.mock.calls).toEqual([['https://tracker.example/p.png', '_blank', 'noopener']]);
    expect(screen.getByRole('link', { name: 'http://a.example/b.png' })).toBeInTheDocument();
  });
});

describe('the document', () => {
  it('shows raw HTML as text', () => {
    const { container } = render(<MarkdownView content={'<b>bold</b> and <img src="x" onerror="alert(1)">'} />);
    expect(container.querySelector('b, img')).toBeNull();
    expect(container).toHaveTextContent('<b>bold</b> and <img src="x" onerror="alert(1)">');
  });

  it('styles headings 1 to 3 and leaves 4 to 6 as the renderer draws them', () => {
    render(<MarkdownView content={'# One\n\n## Two\n\n### Three\n\n#### Four'} />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveStyle({ fontSize: '18px', fontWeight: '700' });
    expect(screen.getByRole('heading', { level: 2 })).toHaveStyle({ fontSize: '15px' });
    expect(screen.getByRole('heading', { level: 3 })).toHaveStyle({ fontSize: '13px' });
    expect(screen.getByRole('heading', { level: 4 })).not.toHaveAttribute('style');
  });

  it('draws GitHub tables in a sideways scrolling block', () => {
    const { container } = render(<MarkdownView content={'| a | b |\n|---|--:|\n| 1 | 2 |'} />);
    const table = container.querySelector('table');
    expect(table?.parentElement).toHaveStyle({ overflowX: 'auto' });
    expect(screen.getByRole('columnheader', { name: 'a' })).toHaveStyle({ textTransform: 'uppercase' });
    expect(screen.getByRole('cell', { name: '2' })).toHaveStyle({ textAlign: 'right' });
  });

  it.each([
    { maxHeight: undefined, overflow: 'visible', limit: 'none' },
    { maxHeight: 240, overflow: 'auto', limit: '240px' },
    { maxHeight: '50vh', overflow: 'auto', limit: '50vh' },
  ])('with maxHeight $maxHeight the view scrolls: $overflow', ({ maxHeight, overflow, limit }) => {
    const { container } = render(<MarkdownView content="text" maxHeight={maxHeight} />);
    expect(container.firstElementChild).toHaveStyle({ overflow, maxHeight: limit });
  });
});

describe('before the renderer has arrived', () => {
  it('draws the source as plain text, then the document, and a view after a failed load tries again', async () => {
    vi.resetModules();
    const renderer = { loads: 0, fail: true, gate: Promise.resolve() };
    vi.doMock('./markdownRenderer', async () => {
      renderer.loads++;
      await renderer.gate;
      if (renderer.fail) throw new Error('chunk failed to load');
      return { MarkdownBody: ({ content }: { content: string }) => <article>{content.replace('# ', '')}</article> };
    });
    const fresh = await import('./MarkdownView');
    const source = '# Plan\n\n- first';

    const failed = render(<fresh.MarkdownView content={source} />);
    await settle();
    // The text is never hidden: it stays readable, as written, when the renderer cannot be had.
    expect(failed.container.firstElementChild?.firstElementChild).toHaveStyle({ whiteSpace: 'pre-wrap' });
    expect(failed.container).toHaveTextContent('# Plan - first');
    expect(failed.container.querySelector('article')).toBeNull();

    renderer.fail = false;
    let arrive!: () => void;
    renderer.gate = new Promise<void>((resolve) => {
      arrive = resolve;
    });
    const later = render(<fresh.MarkdownView content={source} maxHeight={100} />);
    expect(later.container).toHaveTextContent('# Plan - first');
    arrive();
    await settle();
    expect(renderer.loads).toBe(2);
    expect(later.container.querySelector('article')).toHaveTextContent('Plan - first');
    expect(later.container.firstElementChild).toHaveStyle({ maxHeight: '100px', overflow: 'auto' });
    // Once it is there, a new view draws the document from its first drawing on.
    const next = render(<fresh.MarkdownView content="# Next" />);
    expect(next.container.querySelector('article')).toHaveTextContent('Next');
    expect(renderer.loads).toBe(2);
    vi.doUnmock('./markdownRenderer');
  });
});
