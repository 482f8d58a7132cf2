import { render, screen, waitFor } from '@testing-library/react';
import { expect, it } from 'vitest';
import { CodeBlock } from './markdownRenderer';
import { loadHighlighter, readyHighlighter } from './syntaxHighlighter';

it('the real highlighter arrives with its theme and colours a block of C', async () => {
  render(<CodeBlock language="c" code="int main(void) { return 0; }" />);
  await loadHighlighter();
  expect(readyHighlighter()?.theme).toHaveProperty(['code[class*="language-"]']);
  await waitFor(() => expect(screen.getByText('int').tagName).toBe('SPAN'));
  const code = screen.getByText('int').closest('code');
  expect(code).toHaveClass('language-c');
  expect(code?.parentElement?.tagName).toBe('DIV');
  expect(screen.getByText('return')).toHaveStyle({ color: '#c678dd' });
  // The first test of the file also pays for transforming the highlighter's modules.
}, 20000);

it('a language the everyday grammars lack is highlighted once the whole set has come', async () => {
  render(<CodeBlock language="haskell" code="main :: IO ()" />);
  await loadHighlighter();
  await waitFor(() => expect(screen.getByText('::').tagName).toBe('SPAN'), { timeout: 25000 });
  expect(screen.getByText('::').closest('code')).toHaveClass('language-haskell');
  // The whole set is a large module: on a busy machine it takes a while to evaluate.
}, 30000);
