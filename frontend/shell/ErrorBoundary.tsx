import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { apiFetch } from './apiFetch';
import { reloadPage } from './pageReload';

/** Session storage: reloads made after a failed module load, as decimal text. */
export const importRetryKey = 'kestrune:import-retry';
const automaticReloadsPerSession = 3;
// The browsers' words for a module that failed to load.
const moduleLoadFailures = ['Importing a module', 'Failed to fetch', 'module script'];

function messageOf(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error && typeof error.message === 'string') {
    return error.message;
  }
  return '';
}

function stackOf(error: unknown): string | undefined {
  if (typeof error === 'object' && error !== null && 'stack' in error && typeof error.stack === 'string') {
    return error.stack;
  }
  return undefined;
}

function report(message: string, stack: string | undefined, componentStack: string | undefined): void {
  const body: Record<string, string> = { error: message };
  if (stack) body.stack = stack.slice(0, 500);
  if (componentStack) body.component = componentStack.slice(0, 300);
  apiFetch('/api/log-debug', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).catch(() => {});
}

// A new deployment can leave the page asking for modules that no longer exist; a reload fetches
// the new ones. The session counter keeps a module that never loads from reloading forever.
function reloadAfterModuleFailure(): void {
  let reloads: number;
  try {
    reloads = Number.parseInt(sessionStorage.getItem(importRetryKey) ?? '0', 10) || 0;
  } catch {
    return;
  }
  if (reloads >= automaticReloadsPerSession) return;
  try {
    sessionStorage.setItem(importRetryKey, String(reloads + 1));
  } catch {
    return; // without the counter a reload could repeat without end
  }
  reloadPage();
}

const styles = {
  panel: {
    minHeight: '100vh',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 16,
    padding: 40,
    background: '#0A0A0F',
    color: '#E2E2F0',
    fontFamily: 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
    textAlign: 'center',
  },
  title: { fontSize: 18, fontWeight: 600 },
  text: { fontSize: 13, color: '#707080', maxWidth: 400 },
  detail: {
    fontSize: 10,
    fontFamily: 'ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace',
    color: '#404050',
    maxWidth: 500,
    wordBreak: 'break-all',
    minHeight: '1em',
  },
  button: {
    border: 'none',
    borderRadius: 999,
    padding: '10px 24px',
    background: '#FFB800',
    color: '#0A0A0F',
    fontSize: 14,
    fontWeight: 700,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

function FallbackPanel({ message }: { message: string }) {
  const reloadNow = () => {
    try {
      sessionStorage.removeItem(importRetryKey);
    } catch {
      // Storage refused: the reload still goes ahead.
    }
    reloadPage();
  };
  return (
    <div role="alert" style={styles.panel} data-testid="error-boundary">
      <div style={styles.title}>Something went wrong</div>
      <div style={styles.text}>Kestrune encountered an unexpected error. This usually resolves with a reload.</div>
      <div style={styles.detail} data-testid="error-boundary-detail">
        {message}
      </div>
      <button type="button" style={styles.button} onClick={reloadNow} data-testid="error-boundary-reload">
        Reload Kestrune
      </button>
    </div>
  );
}

interface ErrorBoundaryState {
  caught: boolean;
  error: unknown;
}

/**
 * Catches rendering failures below it, reports them to the sidecar and shows a reload panel in
 * their place; a failed module load reloads the page, at most three times a session.
 * (A class: catching render errors has no hook.)
 */
export class ErrorBoundary extends Component<{ children: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { caught: false, error: undefined };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { caught: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const message = messageOf(error);
    const stack = stackOf(error);
    const componentStack = info.componentStack ?? undefined;
    console.error('[ErrorBoundary] Caught:', message, 'Stack:', stack, 'Component:', componentStack);
    report(message, stack, componentStack);
    if (moduleLoadFailures.some((fragment) => message.includes(fragment))) reloadAfterModuleFailure();
  }

  override render(): ReactNode {
    return this.state.caught ? <FallbackPanel message={messageOf(this.state.error)} /> : this.props.children;
  }
}
