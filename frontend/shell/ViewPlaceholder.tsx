import type { CSSProperties, ReactNode } from 'react';
import { theme } from './theme';

const styles = {
  root: {
    minHeight: '100%',
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 16,
    padding: 32,
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
    textAlign: 'center',
  },
  title: { margin: 0, fontSize: 28, fontWeight: 600 },
  note: { margin: 0, fontSize: 14, color: theme.textMuted, maxWidth: 440 },
} satisfies Record<string, CSSProperties>;

/** What a view shows until it is built: its name and that it comes later. */
export function ViewPlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section style={styles.root} data-testid="view-placeholder" aria-label={title}>
      <h1 style={styles.title}>{title}</h1>
      <p style={styles.note}>This view is not built yet; it comes in a later version of Kestrune.</p>
      {children}
    </section>
  );
}
