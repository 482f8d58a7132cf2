import type { CSSProperties } from 'react';
import { theme } from '../shell/theme';
import { serverLines } from './applicationSettings';
import { useSettingsView } from './settingsView';

const styles = {
  lines: { fontFamily: theme.fontMono, fontSize: 12, color: theme.textMuted, lineHeight: 2 },
  waiting: { fontSize: 12, color: theme.textDim },
} satisfies Record<string, CSSProperties>;

/** The sidecar's health as the server store last read it. */
export function ServerSection() {
  const { viewServer } = useSettingsView();
  if (!viewServer) return <div style={styles.waiting}>Connecting to server...</div>;
  return (
    <div style={styles.lines} data-testid="server-lines">
      {serverLines(viewServer).map(([label, value], index) => (
        <div key={label}>
          {label}
          <span style={index === 0 ? { color: theme.success } : undefined}>{value}</span>
        </div>
      ))}
    </div>
  );
}
