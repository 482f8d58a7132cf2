import { type CSSProperties, useState } from 'react';
import { theme } from '../shell/theme';
import { filterSettingsNav } from './settingsNav';

const styles = {
  column: {
    boxSizing: 'border-box',
    width: 200,
    minWidth: 200,
    flexShrink: 0,
    height: '100%',
    overflowY: 'auto',
    padding: '20px 0',
    background: theme.bg,
    borderRight: `1px solid ${theme.border}`,
  },
  title: { margin: '0 16px 12px', fontSize: 14, fontWeight: 700, color: theme.text },
  searchBox: { position: 'relative', margin: '0 12px 16px' },
  search: {
    boxSizing: 'border-box',
    width: '100%',
    height: 32,
    padding: '0 26px 0 10px',
    background: theme.bgSubtle,
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    fontSize: 11,
    fontFamily: 'inherit',
    outline: 'none',
  },
  clear: {
    position: 'absolute',
    top: 0,
    right: 4,
    height: 32,
    padding: '0 6px',
    background: 'none',
    border: 'none',
    color: theme.textMuted,
    fontSize: 11,
    fontFamily: 'inherit',
    cursor: 'pointer',
  },
  group: { marginBottom: 14 },
  category: {
    margin: '0 16px 4px',
    fontSize: 9,
    fontWeight: 700,
    color: theme.textDim,
    textTransform: 'uppercase',
    letterSpacing: '0.1em',
    userSelect: 'none',
  },
  item: {
    display: 'block',
    boxSizing: 'border-box',
    width: 'calc(100% - 16px)',
    margin: '0 8px',
    padding: '6px 16px',
    border: 'none',
    borderLeft: '2px solid transparent',
    borderRadius: 6,
    background: 'transparent',
    color: theme.textMuted,
    fontSize: 12,
    fontFamily: 'inherit',
    textAlign: 'left',
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

const activeItem: CSSProperties = {
  ...styles.item,
  fontWeight: 600,
  color: theme.accent,
  background: `${theme.accent}10`,
  borderLeft: `2px solid ${theme.accent}`,
};

const hoveredItem: CSSProperties = { ...styles.item, color: theme.text, background: theme.surfaceHover };

export interface SettingsNavColumnProps {
  activeSection: string;
  onChoose: (id: string) => void;
}

/** The settings view's left column: its title, the search box and the navigation list. */
export function SettingsNavColumn({ activeSection, onChoose }: SettingsNavColumnProps) {
  const [query, setQuery] = useState('');
  const [hovered, setHovered] = useState<string | null>(null);
  return (
    <nav style={styles.column} aria-label="Settings sections">
      <h1 style={styles.title}>Settings</h1>
      <div style={styles.searchBox}>
        <input
          type="search"
          style={styles.search}
          placeholder="Search settings..."
          aria-label="Search settings"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        {query !== '' && (
          <button type="button" style={styles.clear} aria-label="Clear search" onClick={() => setQuery('')}>
            x
          </button>
        )}
      </div>
      {filterSettingsNav(query).map((group) => (
        <div key={group.category} style={styles.group} role="group" aria-label={group.category}>
          <div style={styles.category}>{group.category}</div>
          {group.items.map((item) => {
            const active = item.id === activeSection;
            return (
              <button
                key={item.id}
                type="button"
                style={active ? activeItem : hovered === item.id ? hoveredItem : styles.item}
                aria-current={active ? 'true' : undefined}
                onMouseEnter={() => setHovered(item.id)}
                onMouseLeave={() => setHovered((current) => (current === item.id ? null : current))}
                onClick={() => onChoose(item.id)}
              >
                {item.label}
              </button>
            );
          })}
        </div>
      ))}
    </nav>
  );
}
