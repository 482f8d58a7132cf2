// The built-in release history, one tab per update channel.
import { type CSSProperties, useState } from 'react';
import { MarkdownView } from './ui/MarkdownView';
import type { UpdateChannel } from './appUpdates';
import { dialogNoteStyle, previewBadgeStyle, ReleaseDialog } from './ReleaseDialog';
import { releaseNotes } from './releaseNotes';
import { theme } from './theme';

const channels: readonly UpdateChannel[] = ['stable', 'preview'];

const tabBase: CSSProperties = {
  padding: '3px 10px',
  borderRadius: theme.radiusXs,
  fontSize: 10,
  fontWeight: 600,
  letterSpacing: '0.06em',
  textTransform: 'uppercase',
  cursor: 'pointer',
};

const styles = {
  tabs: { display: 'flex', gap: 6, marginLeft: 8 },
  tab: { ...tabBase, border: `1px solid ${theme.border}`, background: 'transparent', color: theme.textMuted },
  selectedTab: { ...tabBase, border: `1px solid ${theme.accent}`, background: theme.accent, color: theme.bg },
  entry: { padding: '14px 0' },
  laterEntry: { padding: '14px 0', borderTop: `1px solid ${theme.border}` },
  entryHeader: { display: 'flex', alignItems: 'center', gap: 10, marginBottom: 4 },
  version: { fontFamily: theme.fontMono, fontSize: 13, fontWeight: 600, color: theme.text },
  date: { fontSize: 12, color: theme.textMuted },
} satisfies Record<string, CSSProperties>;

export interface ChangelogModalProps {
  open: boolean;
  initialChannel?: UpdateChannel;
  onClose: () => void;
}

export default function ChangelogModal(props: ChangelogModalProps) {
  return props.open ? <ChangelogDialog {...props} /> : null;
}

function ChangelogDialog({ initialChannel = 'stable', onClose }: ChangelogModalProps) {
  const [selected, setSelected] = useState(initialChannel);
  // A new initial channel while open selects it again.
  const [shownInitial, setShownInitial] = useState(initialChannel);
  if (shownInitial !== initialChannel) {
    setShownInitial(initialChannel);
    setSelected(initialChannel);
  }

  const entries = releaseNotes.filter((entry) => entry.channel === selected);
  return (
    <ReleaseDialog
      title="Changelog"
      titleId="changelog-title"
      testId="changelog-modal"
      closeTestId="changelog-close"
      focusKey={initialChannel}
      onClose={onClose}
      headerContent={
        <div style={styles.tabs}>
          {channels.map((channel) => (
            <button
              key={channel}
              type="button"
              style={channel === selected ? styles.selectedTab : styles.tab}
              aria-pressed={channel === selected}
              data-testid={`changelog-tab-${channel}`}
              onClick={() => setSelected(channel)}
            >
              {channel}
            </button>
          ))}
        </div>
      }
    >
      {entries.length === 0 ? (
        <p style={dialogNoteStyle}>No {selected} releases yet.</p>
      ) : (
        entries.map((entry, index) => (
          <section
            key={entry.version}
            style={index === 0 ? styles.entry : styles.laterEntry}
            data-testid={`changelog-entry-${entry.version}`}
          >
            <div style={styles.entryHeader}>
              <span style={styles.version}>v{entry.version}</span>
              <span style={styles.date}>{entry.date}</span>
              {entry.channel === 'preview' ? <span style={previewBadgeStyle}>PREVIEW</span> : null}
            </div>
            <MarkdownView content={entry.notes} />
          </section>
        ))
      )}
    </ReleaseDialog>
  );
}
