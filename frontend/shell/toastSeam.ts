// The one place the shell's live-event toasts go through. The toast host is not part of this build
// yet; until it is, a toast is dropped, as one is whenever no toast host is mounted.

export type ToastLevel = 'info' | 'success' | 'warn' | 'error';

export interface ToastRequest {
  title: string;
  body?: string;
  level: ToastLevel;
  action?: { label: string; onClick: () => void };
  /** 0 or less keeps the toast until the user dismisses it. */
  autoDismissMs?: number;
}

export function showToast(toast: ToastRequest): void {
  void toast;
}
