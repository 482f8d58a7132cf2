// A design document's text as plain text with every match of the search marked, the active one strongest.
import { theme } from '../../shell/theme';
import { splitAroundMatches } from './searchText';

export interface SearchHighlightProps {
  text: string;
  search: string;
  activeIdx: number;
}

export interface SearchMarksProps extends SearchHighlightProps {
  /** Room around each mark; the goal page's viewer draws them tight. */
  markPadding?: string;
}

/** The text's pieces with every match of the search marked, the active one strongest. */
export function SearchMarks({ text, search, activeIdx, markPadding }: SearchMarksProps) {
  let matchNumber = 0;
  return (
    <>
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
              padding: markPadding,
            }}
          >
            {piece}
          </mark>
        );
      })}
    </>
  );
}

export function SearchHighlight({ text, search, activeIdx }: SearchHighlightProps) {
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
      <SearchMarks text={text} search={search} activeIdx={activeIdx} markPadding="0 1px" />
    </div>
  );
}
