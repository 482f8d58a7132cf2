// The lettered tile above an empty view's title, alike on the floor and the agent flow.
import { theme } from '../../shell/theme';

export function EmptyStateMark({ letters }: { letters: string }) {
  return (
    <div
      style={{
        width: 56,
        height: 56,
        borderRadius: 12,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        color: theme.textDim,
        fontSize: 18,
        fontWeight: 700,
        fontFamily: theme.fontMono,
      }}
    >
      {letters}
    </div>
  );
}
