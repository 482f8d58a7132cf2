import type { CSSProperties, ReactNode } from 'react';
import { theme } from '../shell/theme';

/** A section's id from its title: "Agent Pool" → "agent-pool". */
export function sectionSlug(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');
}

const styles = {
  card: {
    background: `${theme.surface}99`,
    backdropFilter: 'blur(16px)',
    WebkitBackdropFilter: 'blur(16px)',
    border: `1px solid ${theme.border}`,
    borderRadius: 14,
    padding: '22px 24px',
    marginBottom: 16,
    scrollMarginTop: 24,
  },
  header: { marginBottom: 16 },
  title: {
    margin: 0,
    fontSize: 11,
    fontWeight: 600,
    color: theme.textMuted,
    textTransform: 'uppercase',
    letterSpacing: '0.06em',
  },
  subtitle: { margin: 0, fontSize: 12, color: theme.textDim, lineHeight: 1.5 },
} satisfies Record<string, CSSProperties>;

export interface SettingsSectionProps {
  title: string;
  subtitle?: ReactNode;
  /** The section's id; the slug of the title when not given. */
  'data-section'?: string;
  children?: ReactNode;
}

/** The card one settings section is drawn in; its id is what the navigation scrolls to. */
export function SettingsSection({ title, subtitle, 'data-section': given, children }: SettingsSectionProps) {
  const id = given ?? sectionSlug(title);
  const hasSubtitle = subtitle !== undefined && subtitle !== null && subtitle !== '';
  return (
    <section id={id} data-section={id} style={styles.card} aria-labelledby={`${id}-title`}>
      <header style={styles.header}>
        <h2 id={`${id}-title`} style={hasSubtitle ? { ...styles.title, marginBottom: 4 } : styles.title}>
          {title}
        </h2>
        {hasSubtitle && <p style={styles.subtitle}>{subtitle}</p>}
      </header>
      {children}
    </section>
  );
}
