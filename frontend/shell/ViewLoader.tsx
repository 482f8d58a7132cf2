import type { CSSProperties } from 'react';
import { theme } from './theme';

const styles = {
  root: {
    width: '100%',
    height: '100%',
    minHeight: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 10,
    background: theme.bg,
  },
  ring: {
    width: 14,
    height: 14,
    boxSizing: 'border-box',
    borderRadius: '50%',
    border: `1.5px solid ${theme.border}`,
    borderTopColor: theme.accent,
    animation: 'kestrune-spin 0.9s linear infinite',
  },
  word: {
    fontFamily: theme.fontMono,
    fontSize: 11,
    textTransform: 'uppercase',
    letterSpacing: '0.08em',
    color: theme.textDim,
  },
} satisfies Record<string, CSSProperties>;

const spinKeyframes = '@keyframes kestrune-spin { to { transform: rotate(360deg); } }';

/** Stands in for a view (or the set-up wizard) while its module loads. */
export function ViewLoader() {
  return (
    <div style={styles.root} data-testid="view-loader">
      <style>{spinKeyframes}</style>
      <span style={styles.ring} />
      <span style={styles.word}>Loading</span>
    </div>
  );
}
