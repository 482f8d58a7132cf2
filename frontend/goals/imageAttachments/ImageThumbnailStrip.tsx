import { useState } from 'react';
import { theme } from '../../shell/theme';
import { maxImages as moduleMaxImages } from './imageBytes';
import type { ImageThumbnail } from './useImageAttachments';

export interface ImageThumbnailStripProps {
  images: readonly ImageThumbnail[];
  onRemove: (id: string) => void;
  maxImages?: number;
}

const pulseKeyframes = '@keyframes thumb-pulse { 0%, 100% { opacity: 0.4; } 50% { opacity: 0.8; } }';

function RemoveButton({ thumbnail, onRemove }: { thumbnail: ImageThumbnail; onRemove: (id: string) => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      aria-label={`Remove ${thumbnail.originalName}`}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={(event) => {
        event.stopPropagation();
        onRemove(thumbnail.id);
      }}
      style={{
        position: 'absolute',
        top: -2,
        right: -2,
        width: 16,
        height: 16,
        minWidth: 16,
        minHeight: 16,
        padding: 0,
        borderRadius: '50%',
        background: theme.error,
        border: `1px solid ${theme.bg}`,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'pointer',
        opacity: hovered ? 1 : 0,
        transition: 'opacity 0.15s',
      }}
    >
      <svg width={8} height={8} viewBox="0 0 8 8" aria-hidden="true">
        <path d="M1 1 L7 7 M7 1 L1 7" stroke="#FFFFFF" strokeWidth={1.5} strokeLinecap="round" />
      </svg>
    </button>
  );
}

export function ImageThumbnailStrip({ images, onRemove, maxImages = moduleMaxImages }: ImageThumbnailStripProps) {
  if (images.length === 0) return null;
  const shown = images.slice(0, maxImages);
  const hidden = images.length - shown.length;
  return (
    <div
      data-testid="image-thumbnail-strip"
      style={{ display: 'flex', gap: 8, marginTop: 8, marginBottom: 4, alignItems: 'center' }}
    >
      <style>{pulseKeyframes}</style>
      {shown.map((thumbnail) => (
        <div
          key={thumbnail.id}
          style={{
            position: 'relative',
            width: 40,
            height: 40,
            flexShrink: 0,
            borderRadius: 6,
            border: `1px solid ${theme.border}`,
            overflow: 'visible',
          }}
        >
          <div style={{ width: '100%', height: '100%', borderRadius: 6, overflow: 'hidden' }}>
            {thumbnail.loading ? (
              <div
                data-testid="image-thumbnail-loading"
                style={{
                  width: '100%',
                  height: '100%',
                  background: theme.surface,
                  animation: 'thumb-pulse 1.5s ease-in-out infinite',
                }}
              />
            ) : (
              <img
                src={thumbnail.thumbnailUrl}
                alt={thumbnail.originalName}
                style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }}
              />
            )}
          </div>
          <RemoveButton thumbnail={thumbnail} onRemove={onRemove} />
        </div>
      ))}
      {hidden > 0 && (
        <span style={{ fontSize: 11, color: theme.textMuted, fontFamily: theme.fontSans }}>+{hidden} more</span>
      )}
    </div>
  );
}
