// A goal's description as the card shows it: blocks split at blank lines, a question block with
// its answer below it, and long paragraphs cut short.
import { theme } from '../../shell/theme';

export const paragraphLength = 300;

export function DescriptionParagraphs({ text }: { text: string }) {
  return (
    <div>
      {text.split('\n\n').map((raw, position) => {
        const block = raw.trim();
        if (block === '') return null;
        const gap = position > 0 ? 8 : 0;
        const [first = '', ...rest] = block.split('\n');
        if (first.endsWith('?') && rest.length > 0) {
          return (
            <div key={position} style={{ marginTop: gap }}>
              <div style={{ color: theme.textDim, fontSize: 11, fontWeight: 500 }}>{first}</div>
              <div
                style={{
                  color: theme.textMuted,
                  fontSize: 12,
                  whiteSpace: 'pre-wrap',
                  borderLeft: `2px solid ${theme.accent}30`,
                  paddingLeft: 8,
                  marginTop: 2,
                }}
              >
                {rest.join('\n')}
              </div>
            </div>
          );
        }
        const shown = block.length > paragraphLength ? `${block.slice(0, paragraphLength)}...` : block;
        return (
          <p
            key={position}
            style={{
              margin: `${gap}px 0 0`,
              fontSize: 12,
              color: position === 0 ? theme.textMuted : theme.textDim,
              fontWeight: position === 0 ? 500 : 400,
              whiteSpace: 'pre-wrap',
            }}
          >
            {shown}
          </p>
        );
      })}
    </div>
  );
}
