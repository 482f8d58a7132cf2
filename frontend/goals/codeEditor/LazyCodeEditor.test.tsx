import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.doUnmock('./CodeEditor');
  vi.resetModules();
  vi.restoreAllMocks();
});

describe('LazyCodeEditor', () => {
  it('shows "Loading editor..." until the module arrives, then the editor with the same inputs', async () => {
    vi.doMock('./CodeEditor', () => ({
      CodeEditor: ({ filePath, content }: { filePath: string; content: string }) => (
        <pre aria-label={filePath}>{content}</pre>
      ),
    }));
    const { LazyCodeEditor } = await import('./LazyCodeEditor');
    render(<LazyCodeEditor filePath="a.md" content="# A" />);
    expect(screen.getByText('Loading editor...')).toBeInTheDocument();
    expect(await screen.findByLabelText('a.md')).toHaveTextContent('# A');
  });

  it('keeps the placeholder and logs the failure when the module cannot be fetched, and tries again later', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.doMock('./CodeEditor', () => {
      throw new Error('chunk missing');
    });
    const { LazyCodeEditor } = await import('./LazyCodeEditor');
    const first = render(<LazyCodeEditor filePath="a.md" content="# A" />);
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith('The code editor could not be loaded:', expect.anything()));
    expect(screen.getByText('Loading editor...')).toBeInTheDocument();
    first.unmount();

    vi.doMock('./CodeEditor', () => ({ CodeEditor: () => <pre aria-label="editor" /> }));
    render(<LazyCodeEditor filePath="a.md" content="# A" />);
    expect(await screen.findByLabelText('editor')).toBeInTheDocument();
  });
});
