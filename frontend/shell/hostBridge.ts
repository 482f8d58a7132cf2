import { bridgeGlobal, hostAssetHostName, hostScheme } from './hostContract';

export interface HostBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

const bridgeLooks = 30;
const bridgeLookIntervalMs = 100;

/** The host bridge when it is there (only in the host's windows), else undefined. */
export function currentBridge(scope: object = window): HostBridge | undefined {
  const candidate: unknown = (scope as Record<string, unknown>)[bridgeGlobal];
  if (typeof candidate !== 'object' || candidate === null) return undefined;
  return typeof (candidate as Partial<HostBridge>).invoke === 'function' ? (candidate as HostBridge) : undefined;
}

/**
 * The page counts as inside the desktop host when it is served from the host's asset origin,
 * under the host scheme, or has the bridge.
 */
export function isInsideHost(
  location: Pick<Location, 'hostname' | 'protocol'> = window.location,
  scope: object = window,
): boolean {
  return (
    location.hostname === hostAssetHostName ||
    location.protocol === `${hostScheme}:` ||
    currentBridge(scope) !== undefined
  );
}

export const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The bridge may be injected a moment after the page's scripts start: look again for about 3 s. */
export async function waitForBridge(scope: object = window): Promise<HostBridge | undefined> {
  for (let look = 0; ; look++) {
    const bridge = currentBridge(scope);
    if (bridge || look === bridgeLooks) return bridge;
    await delay(bridgeLookIntervalMs);
  }
}
