let appVersion = '0.1.0';

/** The boot poll adopts the version the sidecar reports. */
export function setAppVersion(version: string): void {
  appVersion = version;
}

export function getAppVersion(): string {
  return appVersion;
}

export function getUpdateChannel(): 'preview' | 'stable' {
  return appVersion.includes('-preview.') ? 'preview' : 'stable';
}
