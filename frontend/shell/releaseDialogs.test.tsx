import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadMarkdownRenderer } from './ui/MarkdownView';
import type { UpdateChannel } from './appUpdates';
import ChangelogModal from './ChangelogModal';
import WhatsNewModal from './WhatsNewModal';

/** What's new as the banner holds it: open until it asks to close. */
function OpenWhatsNew({ channel }: { channel?: UpdateChannel }) {
  const [open, setOpen] = useState(true);
  return <WhatsNewModal open={open} version="0.2.0" notes={'## Fixes\n- one'} channel={channel} onClose={() => setOpen(false)} />;
}

const shown = (testId: string) => screen.queryByTestId(testId) !== null;

function openBoth() {
  render(<OpenWhatsNew channel="preview" />);
  fireEvent.click(screen.getByTestId('whats-new-view-changelog'));
  expect(shown('changelog-modal')).toBe(true);
}

// The frame's own Escape handling listens on the window.
const frameEscape = vi.fn();
window.addEventListener('keydown', frameEscape);

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
beforeAll(() => loadMarkdownRenderer());

afterEach(() => {
  frameEscape.mockClear();
});

describe('What’s new', () => {
  it('is labelled by its title, focuses its close button, and marks the preview channel', () => {
    render(<OpenWhatsNew channel="preview" />);
    const dialog = screen.getByRole('dialog', { name: 'What’s new' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveAttribute('aria-labelledby', 'whats-new-title');
    expect(screen.getByTestId('whats-new-close')).toHaveFocus();
    expect(screen.getByTestId('whats-new-close')).toHaveAccessibleName('Close');
    expect(within(dialog).getByText('PREVIEW')).toBeInTheDocument();
    expect(within(dialog).getByRole('heading', { name: 'Fixes' })).toBeInTheDocument();
  });

  it('draws nothing while closed and no badge on the stable channel', () => {
    const { rerender } = render(<WhatsNewModal open={false} version="0.2.0" notes="x" channel="stable" onClose={() => {}} />);
    expect(shown('whats-new-modal')).toBe(false);
    rerender(<WhatsNewModal open version="0.2.0" notes="x" channel="stable" onClose={() => {}} />);
    expect(within(screen.getByTestId('whats-new-modal')).queryByText('PREVIEW')).toBeNull();
  });

  it.each([
    { name: 'the backdrop', click: () => fireEvent.click(screen.getByTestId('whats-new-modal').parentElement!) },
    { name: '×', click: () => fireEvent.click(screen.getByTestId('whats-new-close')) },
    { name: '"Close"', click: () => fireEvent.click(screen.getByText('Close', { selector: 'button' })) },
  ])('closes on a click on $name, not on one inside the panel', ({ click }) => {
    render(<OpenWhatsNew />);
    fireEvent.click(screen.getByTestId('whats-new-modal'));
    expect(shown('whats-new-modal')).toBe(true);
    click();
    expect(shown('whats-new-modal')).toBe(false);
  });

  it('Escape closes it and does not reach the frame', () => {
    render(<OpenWhatsNew />);
    fireEvent.keyDown(screen.getByTestId('whats-new-close'), { key: 'Escape' });
    expect(shown('whats-new-modal')).toBe(false);
    expect(frameEscape).not.toHaveBeenCalled();
  });
});

describe('the changelog over What’s new', () => {
  it('opens on What’s new’s channel, with the close button focused', () => {
    openBoth();
    expect(screen.getByTestId('changelog-tab-preview')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTestId('changelog-close')).toHaveFocus();
  });

  it('Escape closes both, and the frame does not see it', () => {
    openBoth();
    fireEvent.keyDown(screen.getByTestId('changelog-close'), { key: 'Escape' });
    expect(shown('changelog-modal')).toBe(false);
    expect(shown('whats-new-modal')).toBe(false);
    expect(frameEscape).not.toHaveBeenCalled();
  });

  it('a click on its backdrop closes both', () => {
    openBoth();
    fireEvent.click(screen.getByTestId('changelog-modal').parentElement!);
    expect(shown('changelog-modal')).toBe(false);
    expect(shown('whats-new-modal')).toBe(false);
  });

  it('its × and clicks inside it close only the changelog', () => {
    openBoth();
    fireEvent.click(screen.getByTestId('changelog-tab-stable'));
    expect(shown('whats-new-modal')).toBe(true);
    fireEvent.click(screen.getByTestId('changelog-close'));
    expect(shown('changelog-modal')).toBe(false);
    expect(shown('whats-new-modal')).toBe(true);
  });

  it('is closed again when What’s new opens the next time', () => {
    const props = { version: '0.2.0', notes: '', onClose: () => {} };
    const { rerender } = render(<WhatsNewModal open {...props} />);
    fireEvent.click(screen.getByTestId('whats-new-view-changelog'));
    rerender(<WhatsNewModal open={false} {...props} />);
    rerender(<WhatsNewModal open {...props} />);
    expect(shown('whats-new-modal')).toBe(true);
    expect(shown('changelog-modal')).toBe(false);
  });
});

describe('the changelog', () => {
  it('lists the stable history and has no preview releases', () => {
    render(<ChangelogModal open onClose={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Changelog' });
    expect(dialog).toHaveAttribute('aria-labelledby', 'changelog-title');
    expect(screen.getByTestId('changelog-tab-stable')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTestId('changelog-entry-0.1.5')).toHaveTextContent(/^v0\.1\.52026-04-21Reliability/);
    expect(screen.getByTestId('changelog-entry-0.1.4')).toHaveTextContent(/^v0\.1\.42026-04-15Platform/);
    expect(within(dialog).queryByText('PREVIEW')).toBeNull();

    fireEvent.click(screen.getByTestId('changelog-tab-preview'));
    expect(screen.queryByTestId('changelog-entry-0.1.5')).toBeNull();
    expect(within(dialog).getByText('No preview releases yet.')).toBeInTheDocument();
  });

  it('selects the initial channel again when it changes while open', () => {
    const { rerender } = render(<ChangelogModal open initialChannel="stable" onClose={() => {}} />);
    rerender(<ChangelogModal open initialChannel="preview" onClose={() => {}} />);
    expect(screen.getByTestId('changelog-tab-preview')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByTestId('changelog-tab-stable'));
    rerender(<ChangelogModal open initialChannel="preview" onClose={() => {}} />);
    expect(screen.getByTestId('changelog-tab-stable')).toHaveAttribute('aria-pressed', 'true');
  });

  it('alone: Escape, the backdrop and × close it', () => {
    const onClose = vi.fn();
    render(<ChangelogModal open onClose={onClose} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('changelog-modal').parentElement!);
    fireEvent.click(screen.getByTestId('changelog-close'));
    fireEvent.click(screen.getByTestId('changelog-modal'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
