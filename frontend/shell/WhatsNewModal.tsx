// The release notes of the update on offer, from which the full changelog opens over it.
import { type CSSProperties, useState } from 'react';
import { MarkdownView } from './ui/MarkdownView';
import type { UpdateChannel } from './appUpdates';
import { accentButtonStyle } from './ui/buttonStyles';
import ChangelogModal from './ChangelogModal';
import { dialogNoteStyle, previewBadgeStyle, ReleaseDialog } from './ReleaseDialog';
import { theme } from './theme';

const styles = {
  version: { fontFamily: theme.fontMono, fontSize: 12, color: theme.textMuted },
  outlined: {
    padding: '6px 14px',
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: theme.radiusXs,
    color: theme.textMuted,
    fontSize: 12,
    cursor: 'pointer',
  },
  close: { ...accentButtonStyle, padding: '6px 16px' },
} satisfies Record<string, CSSProperties>;

export interface WhatsNewModalProps {
  open: boolean;
  version: string;
  /** Markdown; empty when the feed gave none. */
  notes: string;
  channel?: UpdateChannel;
  onClose: () => void;
}

export default function WhatsNewModal(props: WhatsNewModalProps) {
  // Drawn only while open, so the changelog over it starts closed at each opening.
  return props.open ? <WhatsNewDialog {...props} /> : null;
}

function WhatsNewDialog({ version, notes, channel, onClose }: WhatsNewModalProps) {
  const [changelogOpen, setChangelogOpen] = useState(false);
  return (
    <ReleaseDialog
      title="What’s new"
      titleId="whats-new-title"
      testId="whats-new-modal"
      closeTestId="whats-new-close"
      onClose={onClose}
      headerContent={
        <>
          <span style={styles.version}>v{version}</span>
          {channel === 'preview' ? <span style={previewBadgeStyle}>PREVIEW</span> : null}
        </>
      }
      footer={
        <>
          <button
            type="button"
            style={styles.outlined}
            data-testid="whats-new-view-changelog"
            onClick={() => setChangelogOpen(true)}
          >
            View full changelog
          </button>
          <button type="button" style={styles.close} onClick={onClose}>
            Close
          </button>
        </>
      }
      overlay={
        <ChangelogModal
          open={changelogOpen}
          initialChannel={channel ?? 'stable'}
          onClose={() => setChangelogOpen(false)}
        />
      }
    >
      {notes.trim() !== '' ? (
        <MarkdownView content={notes} />
      ) : (
        <p style={dialogNoteStyle}>Release notes for v{version} are available on the website.</p>
      )}
    </ReleaseDialog>
  );
}
