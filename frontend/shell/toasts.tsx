import { type CSSProperties, useCallback, useEffect, useState } from 'react';
import { theme } from './theme';

export type ToastLevel = 'info' | 'success' | 'warn' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  title: string;
  /** A second line; absent or empty shows none. */
  body?: string;
  level: ToastLevel;
  action?: ToastAction;
  /** 0 or less keeps the toast until dismissed; absent means 0 for errors and 5000 ms otherwise. */
  autoDismissMs?: number;
}

export type ToastRequest = Omit<Toast, 'id'> & { id?: string };

export const toastLevelColors: Readonly<Record<ToastLevel, string>> = {
  info: theme.claude,
  success: theme.success,
  warn: theme.warn,
  error: theme.error,
};

const maxShown = 5;
const defaultDisplayMs = 5000;

// The mounted host's push function; empty while no host is mounted.
let pushToHost: ((toast: Toast) => void) | null = null;

function newToastId(): string {
  return `toast-${Date.now()}-${Math.random().toString(36).slice(2, 6)}`;
}

/** Shows a toast in the mounted host; without a host the toast is dropped, not queued. */
export function showToast(request: ToastRequest): void {
  pushToHost?.({ ...request, id: newToastId() });
}

function displayTimeOf(toast: Toast): number {
  return toast.autoDismissMs ?? (toast.level === 'error' ? 0 : defaultDisplayMs);
}

const styles = {
  stack: {
    position: 'fixed',
    top: 44,
    right: 16,
    zIndex: 9999,
    display: 'flex',
    flexDirection: 'column',
    gap: 8,
    maxWidth: 360,
    pointerEvents: 'none',
  },
  card: {
    pointerEvents: 'auto',
    display: 'flex',
    alignItems: 'flex-start',
    gap: 10,
    padding: '12px 12px 12px 14px',
    borderRadius: 10,
    background: 'rgba(22, 22, 28, 0.92)',
    backdropFilter: 'blur(20px)',
    WebkitBackdropFilter: 'blur(20px)',
    boxShadow: '0 8px 32px rgba(0, 0, 0, 0.45)',
    fontFamily: theme.fontSans,
    animation: 'kestrune-toast-in 200ms cubic-bezier(0.16, 1, 0.3, 1)',
  },
  dot: { flexShrink: 0, width: 7, height: 7, marginTop: 5, borderRadius: '50%' },
  text: { flex: 1, minWidth: 0 },
  title: { fontSize: 13, fontWeight: 600, color: theme.text },
  body: { marginTop: 2, fontSize: 12, color: theme.textMuted, lineHeight: 1.4, overflowWrap: 'anywhere' },
  action: {
    marginTop: 8,
    padding: '3px 10px',
    borderRadius: theme.radiusXs,
    fontSize: 11,
    fontWeight: 600,
    fontFamily: 'inherit',
    cursor: 'pointer',
  },
  dismiss: {
    flexShrink: 0,
    padding: '0 2px',
    background: 'transparent',
    border: 'none',
    color: theme.textDim,
    fontSize: 13,
    lineHeight: 1,
    fontFamily: 'inherit',
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

const toastKeyframes = `@keyframes kestrune-toast-in {
  from { opacity: 0; transform: translateX(110%); }
  to { opacity: 1; transform: translateX(0); }
}`;

function ToastCard({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  const color = toastLevelColors[toast.level];
  const runAction = () => {
    toast.action?.onClick();
    onDismiss(toast.id);
  };
  return (
    <div
      role={toast.level === 'error' ? 'alert' : 'status'}
      data-testid="toast"
      style={{ ...styles.card, border: `1px solid ${color}25`, borderLeft: `3px solid ${color}` }}
    >
      <span style={{ ...styles.dot, background: color, boxShadow: `0 0 8px ${color}80` }} />
      <div style={styles.text}>
        <div style={styles.title} data-testid="toast-title">
          {toast.title}
        </div>
        {toast.body ? (
          <div style={styles.body} data-testid="toast-body">
            {toast.body}
          </div>
        ) : null}
        {toast.action ? (
          <button
            type="button"
            onClick={runAction}
            style={{ ...styles.action, color, background: `${color}12`, border: `1px solid ${color}25` }}
          >
            {toast.action.label}
          </button>
        ) : null}
      </div>
      <button type="button" aria-label="Dismiss" onClick={() => onDismiss(toast.id)} style={styles.dismiss}>
        x
      </button>
    </div>
  );
}

/** The stack of toasts near the window's top-right corner; the frame mounts exactly one. */
export function ToastHost() {
  const [toasts, setToasts] = useState<Toast[]>([]);

  const dismiss = useCallback((id: string) => {
    setToasts((shown) => shown.filter((toast) => toast.id !== id));
  }, []);

  useEffect(() => {
    const push = (toast: Toast) => {
      setToasts((shown) => [...shown, toast].slice(-maxShown));
      const displayMs = displayTimeOf(toast);
      // A timer that fires after its toast has gone, or after the host has, finds nothing to remove.
      if (displayMs > 0) setTimeout(() => dismiss(toast.id), displayMs);
    };
    pushToHost = push;
    return () => {
      if (pushToHost === push) pushToHost = null;
    };
  }, [dismiss]);

  if (toasts.length === 0) return null;
  return (
    <div style={styles.stack} data-testid="toast-host">
      <style>{toastKeyframes}</style>
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} onDismiss={dismiss} />
      ))}
    </div>
  );
}
