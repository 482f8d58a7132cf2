// One line over the dashboard while agents run or work waits for review; nothing when idle.
import type { CSSProperties } from 'react';
import { navigateEvent } from '../../shell/pageEvents';
import { useReviewStore } from '../../shell/reviewStore';
import { useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';

const styles = {
  strip: {
    display: 'flex',
    alignItems: 'center',
    gap: 16,
    height: 36,
    padding: '0 16px',
    background: theme.surface,
    borderBottom: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    fontSize: 11,
    color: theme.textDim,
    flexShrink: 0,
    boxSizing: 'border-box',
  },
  running: { display: 'inline-flex', alignItems: 'center', gap: 8, color: theme.running },
  dot: {
    width: 6,
    height: 6,
    borderRadius: '50%',
    background: theme.success,
    boxShadow: `0 0 8px ${theme.success}`,
    animation: 'pulseGlow 2.5s ease-in-out infinite',
  },
  reviews: { color: theme.warn, cursor: 'pointer' },
  button: {
    marginLeft: 'auto',
    padding: '3px 10px',
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    fontFamily: theme.fontMono,
    fontSize: 10,
    color: theme.textMuted,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

export function ActivityStrip() {
  const running = useRunStore((state) => state.runs.filter((run) => run.status === 'running').length);
  const reviews = useReviewStore((state) => state.queue.length);
  const openWorkspace = useReviewStore((state) => state.openWorkspace);
  if (running === 0 && reviews === 0) return null;

  return (
    <div style={styles.strip} data-testid="activity-strip">
      {running > 0 ? (
        <span style={styles.running}>
          <span style={styles.dot} />
          {`${running} agent${running === 1 ? '' : 's'} running`}
        </span>
      ) : null}
      {reviews > 0 ? (
        <span
          style={styles.reviews}
          role="button"
          tabIndex={0}
          onClick={openWorkspace}
          onKeyDown={(event) => {
            if (event.key === 'Enter') openWorkspace();
          }}
        >
          {`${reviews} awaiting review`}
        </span>
      ) : null}
      {running > 0 ? (
        <button
          type="button"
          style={styles.button}
          onClick={() => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'floor' }))}
        >
          View Floor
        </button>
      ) : reviews > 0 ? (
        <button
          type="button"
          style={{ ...styles.button, color: theme.warn, border: `1px solid ${theme.warn}40` }}
          onClick={openWorkspace}
        >
          Open Review
        </button>
      ) : null}
    </div>
  );
}
