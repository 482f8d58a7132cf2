// The home panel's greeting: a drawing over one line of large text and the user's first name.
// The line is chosen once per mount, so it holds while the dashboard is on screen.
import { type CSSProperties, useState } from 'react';
import { theme } from '../../shell/theme';
import { chooseGreeting } from './greetingChoice';
import { ensureGreetingStyles } from './greetingStyles';
import { GreetingIllustration } from './GreetingIllustrations';

export interface DashboardGreetingProps {
  userName?: string;
}

const styles = {
  column: {
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    marginBottom: 20,
    animation: `kestrune-fade-in 220ms ${theme.easeDefault} both`,
  },
  // Drawings taller than the box lose equal strips at top and bottom.
  illustrationBox: {
    height: 56,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    overflow: 'hidden',
    marginBottom: 14,
  },
  line: {
    margin: 0,
    fontFamily: theme.fontSans,
    fontSize: 26,
    fontWeight: 600,
    color: theme.text,
    letterSpacing: '-0.04em',
    lineHeight: 1.1,
    textAlign: 'center',
  },
} satisfies Record<string, CSSProperties>;

export function DashboardGreeting({ userName }: DashboardGreetingProps) {
  const [greeting] = useState(() => {
    ensureGreetingStyles();
    return chooseGreeting(new Date());
  });
  return (
    <div style={styles.column} data-testid="dashboard-greeting">
      <div style={styles.illustrationBox}>
        <GreetingIllustration name={greeting.illustration} />
      </div>
      <div style={styles.line}>{userName ? `${greeting.text}, ${userName}` : greeting.text}</div>
    </div>
  );
}
