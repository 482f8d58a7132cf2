import { useEffect, type CSSProperties } from 'react';
import { type HealthState, useHealthStore } from './healthStore';
import { theme } from './theme';

const dotColor: Record<HealthState['phase'], string> = {
  loading: theme.color.pending,
  ready: theme.color.ok,
  unreachable: theme.color.error,
};

const styles = {
  root: {
    minHeight: '100%',
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: theme.space.large,
    padding: theme.space.large,
    background: theme.color.background,
    color: theme.color.text,
    fontFamily: theme.font.body,
  },
  title: {
    margin: 0,
    fontSize: 44,
    fontWeight: 600,
    letterSpacing: '0.02em',
  },
  status: {
    display: 'flex',
    alignItems: 'center',
    gap: theme.space.small + 2,
    padding: `${theme.space.small + 4}px ${theme.space.medium + 4}px`,
    border: `1px solid ${theme.color.border}`,
    borderRadius: theme.radius.medium,
    background: theme.color.surface,
    fontSize: 14,
    color: theme.color.textMuted,
  },
  dot: { width: 8, height: 8, borderRadius: '50%', flexShrink: 0 },
  value: { color: theme.color.text, fontFamily: theme.font.mono },
  error: { color: theme.color.text },
} satisfies Record<string, CSSProperties>;

function StatusText({ state }: { state: HealthState }) {
  switch (state.phase) {
    case 'loading':
      return <span>Connecting to the Kestrune server…</span>;
    case 'ready':
      return (
        <span>
          Server <span style={styles.value} data-testid="server-status-value">{state.health.status}</span>
          {' · '}version <span style={styles.value} data-testid="server-version">{state.health.version}</span>
        </span>
      );
    case 'unreachable':
      return (
        <span role="alert" style={styles.error} data-testid="server-error">
          {state.message}
        </span>
      );
  }
}

export function StartScreen() {
  const state = useHealthStore((store) => store.state);
  const load = useHealthStore((store) => store.load);

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <main style={styles.root} data-testid="app-root">
      <h1 style={styles.title} data-testid="app-title">
        Kestrune
      </h1>
      <div style={styles.status} data-testid="server-status" data-state={state.phase}>
        <span style={{ ...styles.dot, background: dotColor[state.phase] }} aria-hidden="true" />
        <StatusText state={state} />
      </div>
    </main>
  );
}
