import { type CSSProperties, createContext, type ReactNode, useContext, useId } from 'react';
import { theme } from '../shell/theme';

// The element id of the row's title, so the control at its side takes the title as its name.
const RowTitleId = createContext<string | undefined>(undefined);

/** The id of the title of the settings row around the caller, if it stands in one. */
export function useRowTitleId(): string | undefined {
  return useContext(RowTitleId);
}

const styles = {
  // On narrow windows the control moves below its text rather than squeezing it.
  row: { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '8px 16px', padding: '10px 0' },
  divided: { borderTop: `1px solid ${theme.border}`, marginTop: 6, paddingTop: 16 },
  text: { flex: '1 1 240px', minWidth: 0 },
  title: { fontSize: 13, fontWeight: 500, color: theme.text, marginBottom: 3 },
  explanation: { fontSize: 11, color: theme.textDim, lineHeight: 1.5 },
  control: { display: 'flex', alignItems: 'center', gap: 8, marginLeft: 'auto' },
} satisfies Record<string, CSSProperties>;

export interface SettingsRowProps {
  title: string;
  /** The title's colour when it is not the text colour (a destructive action's). */
  titleColor?: string;
  explanation?: ReactNode;
  /** What stands at the row's right: a switch, a select, a field. */
  control: ReactNode;
  testId?: string;
  /** Set off from the row above by a rule. */
  divided?: boolean;
}

/** One setting: its title and a dim explanation, with its control at the right. */
export function SettingsRow({ title, titleColor, explanation, control, testId, divided }: SettingsRowProps) {
  const titleId = useId();
  return (
    <div style={divided ? { ...styles.row, ...styles.divided } : styles.row} data-testid={testId}>
      <div style={styles.text}>
        <div id={titleId} style={titleColor ? { ...styles.title, color: titleColor } : styles.title}>
          {title}
        </div>
        {explanation !== undefined && <div style={styles.explanation}>{explanation}</div>}
      </div>
      <div style={styles.control}>
        <RowTitleId.Provider value={titleId}>{control}</RowTitleId.Provider>
      </div>
    </div>
  );
}

/** A command-line flag or a file name inside an explanation. */
export function InlineCode({ children }: { children: ReactNode }) {
  return (
    <code style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textMuted, whiteSpace: 'nowrap' }}>
      {children}
    </code>
  );
}
