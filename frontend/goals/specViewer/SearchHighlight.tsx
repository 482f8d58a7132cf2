// A design document's text as plain text with every match of the search marked, the active one strongest.
import { theme } from '../../shell/theme';
import { splitAroundMatches } from './searchText';

export interface SearchHighlightProps {
  text: string;
  search: string;
  activeIdx: number;
}

export function SearchHighlight({ text, search, activeIdx }: SearchHighlightProps) {
  let matchNumber = 0;
  return (
    <div
      style={{
        whiteSpace: 'pre-wrap',
        fontSize: 13,
        lineHeight: 1.7,
        color: theme.textMuted,
        fontFamily: theme.fontSans,
      }}
    >
      {splitAroundMatches(text, search).map(({ piece, match }, index) => {
        if (!match) return <span key={index}>{piece}</span>;
        const active = matchNumber++ === activeIdx;
        return (
          <mark
            key={index}
            data-search-match=""
            data-active={active ? 'true' : undefined}
            style={{
              background: active ? theme.accent : `${theme.accent}40`,
              color: active ? '#000' : theme.text,
              borderRadius: 2,
              padding: '0 1px',
            }}
          >
            {piece}
          </mark>
        );
      })}
    </div>
  );
}
