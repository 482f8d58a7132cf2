import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import { SessionStatusBadge, TranscriptMessageCard } from './SessionDisplay';

describe('TranscriptMessageCard', () => {
  it('folds content longer than 800 characters and unfolds it on request', () => {
    const { rerender } = render(<TranscriptMessageCard msg={{ role: 'agent', content: 'a'.repeat(800) }} />);
    expect(screen.getByTestId('transcript-message-body').textContent).toBe('a'.repeat(800));
    expect(screen.queryByRole('button')).toBeNull();

    rerender(<TranscriptMessageCard msg={{ role: 'agent', content: `${'a'.repeat(800)}b` }} />);
    expect(screen.getByTestId('transcript-message-body').textContent).toBe(`${'a'.repeat(800)}...`);
    fireEvent.click(screen.getByRole('button', { name: 'Show 1 more characters' }));
    expect(screen.getByTestId('transcript-message-body').textContent).toBe(`${'a'.repeat(800)}b`);
    fireEvent.click(screen.getByRole('button', { name: 'Show less' }));
    expect(screen.getByTestId('transcript-message-body').textContent).toBe(`${'a'.repeat(800)}...`);
  });

  it.each([
    ['user', 'You', '48px', ''],
    ['hitl', 'You', '48px', ''],
    ['assistant', 'Agent', '', ''],
    ['tool', 'Tool', '', '48px'],
    ['reviewer', 'reviewer', '', '48px'],
  ])('reads the role %s as %s', (role, label, left, right) => {
    render(<TranscriptMessageCard msg={{ role, content: 'hello' }} />);
    const card = screen.getByTestId('transcript-message');
    expect(card).toHaveTextContent(label);
    expect(card.style.marginLeft).toBe(left);
    expect(card.style.marginRight).toBe(right);
  });

  it('shows fenced code in a box, as text, and names the tool', () => {
    render(<TranscriptMessageCard msg={{ role: 'agent', content: 'Run:\n```sh\n<b>ls</b>\n```', toolUse: { name: 'Bash' } }} />);
    const block = screen.getByTestId('transcript-code-block');
    expect(block).toHaveTextContent('sh<b>ls</b>');
    expect(block.querySelector('b')).toBeNull();
    expect(screen.getByTestId('transcript-message')).toHaveTextContent('Bash');
  });
});

describe('SessionStatusBadge', () => {
  it.each([
    ['imported', theme.gemini],
    ['interrupted', theme.warn],
    ['found', theme.textMuted],
  ])('draws %s in its colour', (status, color) => {
    render(<SessionStatusBadge status={status} />);
    const badge = screen.getByTestId('session-status-badge');
    expect(badge).toHaveTextContent(status.toUpperCase());
    expect(badge).toHaveStyle({ color });
  });
});
