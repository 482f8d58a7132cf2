import { useSyncExternalStore } from 'react';

let appVersion = '0.1.0';
const listeners = new Set<() => void>();

/** The boot poll adopts the version the sidecar reports; views drawn before that follow it. */
export function setAppVersion(version: string): void {
  if (version === appVersion) return;
  appVersion = version;
  for (const listener of listeners) listener();
}

export function getAppVersion(): string {
  return appVersion;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The version, redrawing the caller when the boot poll learns another one. */
export function useAppVersion(): string {
  return useSyncExternalStore(subscribe, getAppVersion);
}

export function getUpdateChannel(): 'preview' | 'stable' {
  return appVersion.includes('-preview.') ? 'preview' : 'stable';
}
