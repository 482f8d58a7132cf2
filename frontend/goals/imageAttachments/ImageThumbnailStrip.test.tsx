import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { ImageThumbnailStrip } from './ImageThumbnailStrip';

const finished = (id: string) => ({ id, thumbnailUrl: `blob:${id}`, originalName: `${id}.png`, loading: false });

describe('ImageThumbnailStrip', () => {
  test('shows at most maxImages entries, placeholders pulsing, then "+<n> more"; a remove names its picture', () => {
    const onRemove = vi.fn();
    const { container } = render(
      <div onClick={() => onRemove('reached the parent')}>
        <ImageThumbnailStrip
          images={[finished('a'), { id: 'b', thumbnailUrl: '', originalName: '', loading: true }, finished('c'), finished('d')]}
          onRemove={onRemove}
          maxImages={2}
        />
      </div>,
    );
    expect(screen.getByRole('img', { name: 'a.png' })).toHaveAttribute('src', 'blob:a');
    expect(screen.getByTestId('image-thumbnail-loading')).toBeInTheDocument();
    expect(screen.queryByRole('img', { name: 'c.png' })).toBeNull();
    expect(screen.getByText('+2 more')).toBeInTheDocument();
    expect(container.querySelector('style')?.textContent).toContain('thumb-pulse');
    fireEvent.click(screen.getByRole('button', { name: 'Remove a.png' }));
    expect(onRemove.mock.calls).toEqual([['a']]);
  });

  test('renders nothing for no pictures', () => {
    const { container } = render(<ImageThumbnailStrip images={[]} onRemove={() => undefined} />);
    expect(container).toBeEmptyDOMElement();
  });
});
