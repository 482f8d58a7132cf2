import { apiFetch } from './apiFetch';
import { setAppVersion } from './appVersion';
import { streamAddress, useEventStreamStore } from './eventStream';
import { type HostBridge, isInsideHost, waitForBridge } from './hostBridge';
import { hostCommand, hostScheme } from './hostContract';
import { asRecord } from './records/fields';
import type { ServerHealth } from './records/serverRecords';
import { bootPaths, type BootPath, buildServerSettings, snapshotPatch, useServerStore } from './serverStore';

export const settingsDataGlobal = '__KESTRUNE_SETTINGS_DATA__';
export const settingsLoadedEvent = 'kestrune:settings-loaded';
export const bootPollPeriodMs = 5000;
const hostSchemeFirstRunDelayMs = 2000;

export interface BootPollOptions {
  /** The frame's learning-mode flag, kept in step with the sidecar's setting. */
  onLearningMode?: (on: boolean) => void;
  scope?: Window;
}

interface BatchItem {
  path: string;
  status: number;
  body: string;
}

// A learning-mode change is under way from the frame's switch until its write to the sidecar is
// answered. Poll answers requested before it settled carry the old value and must not undo it.
let learningModeGeneration = 0;
let learningModeChangesPending = 0;

/**
 * Call when the frame changes learning mode; call the function it returns once the sidecar has
 * answered the write (or failed to).
 */
export function beginLearningModeChange(): () => void {
  learningModeGeneration++;
  learningModeChangesPending++;
  let settled = false;
  return () => {
    if (settled) return;
    settled = true;
    learningModeGeneration++;
    learningModeChangesPending--;
  };
}

/** Only a health record counts: an error answer (a 401 among them) is not a healthy sidecar. */
function isServerHealth(answer: unknown): answer is ServerHealth {
  const status = asRecord(answer)?.status;
  return typeof status === 'string' && status !== '';
}

function markHealthy(answer: ServerHealth, scope: Window) {
  const version = answer.version;
  if (typeof version === 'string' && version !== '') setAppVersion(version);
  // Where the page has a stream, `connected` follows the socket alone, so that the fallback polls
  // run while it is down.
  if (streamAddress(scope.location) === null) useEventStreamStore.getState().setConnected(true);
  useServerStore.getState().setServer(answer);
}

function applyItem(
  path: BootPath,
  answer: unknown,
  learningModeAnswerCounts: boolean,
  options: BootPollOptions,
  scope: Window,
) {
  const store = useServerStore.getState();
  if (path === '/api/health') {
    if (isServerHealth(answer)) markHealthy(answer, scope);
  } else if (path === '/api/config') {
    store.setConfig(buildServerSettings(answer));
    if (learningModeAnswerCounts) options.onLearningMode?.(asRecord(answer)?.learningMode === true);
  } else {
    useServerStore.setState(snapshotPatch(path, answer));
  }
}

function isBootPath(path: unknown): path is BootPath {
  return (bootPaths as readonly unknown[]).includes(path);
}

async function runThroughBridge(bridge: HostBridge, options: BootPollOptions, scope: Window): Promise<void> {
  const generation = learningModeGeneration;
  let items: unknown;
  try {
    items = await bridge.invoke(hostCommand.apiFetchBatch, { paths: [...bootPaths] });
  } catch {
    return; // The host does not know the sidecar's address yet; the next run asks again.
  }
  if (!Array.isArray(items)) return;
  const learningModeAnswerCounts = generation === learningModeGeneration && learningModeChangesPending === 0;
  for (const item of items as BatchItem[]) {
    if (item?.status !== 200 || !isBootPath(item.path)) continue;
    let answer: unknown;
    try {
      answer = JSON.parse(item.body);
    } catch {
      continue;
    }
    applyItem(item.path, answer, learningModeAnswerCounts, options, scope);
  }
  const { server, adapters, paths, profiles } = useServerStore.getState();
  (scope as unknown as Record<string, unknown>)[settingsDataGlobal] = { server, adapters, paths, profiles };
  scope.dispatchEvent(new Event(settingsLoadedEvent));
}

async function runInBrowser(scope: Window): Promise<void> {
  try {
    const response = await apiFetch('/api/health');
    if (!response.ok) return;
    const answer: unknown = await response.json();
    if (isServerHealth(answer)) markHealthy(answer, scope);
  } catch {
    // An unreachable sidecar leaves the last state on screen.
  }
}

async function runOnce(options: BootPollOptions, scope: Window): Promise<void> {
  // Only the host's own pages can gain a bridge late; a browser page asks the sidecar at once, so
  // the version and health are known within one answer.
  const bridge = isInsideHost(scope.location, scope) ? await waitForBridge(scope) : undefined;
  try {
    if (bridge) await runThroughBridge(bridge, options, scope);
    else await runInBrowser(scope);
  } catch {
    // Nothing of a failed run is shown; the next run starts afresh.
  }
}

/**
 * Keeps the server store current while the frame is mounted: inside the host all ten endpoints in
 * one `api_fetch_batch` every 5 s, in a browser the health endpoint alone. Returns the stop function.
 */
export function bootPoll(options: BootPollOptions = {}): () => void {
  const scope = options.scope ?? window;
  let running = false;
  let stopped = false;
  const run = () => {
    // A batch can take longer than the period (the host sends its requests one after another);
    // runs on top of it would only pile up and answer out of order.
    if (running || stopped) return;
    running = true;
    void runOnce(options, scope).finally(() => {
      running = false;
    });
  };
  const firstDelay = scope.location.protocol === `${hostScheme}:` ? hostSchemeFirstRunDelayMs : 0;
  const first = setTimeout(run, firstDelay);
  const repeat = setInterval(run, bootPollPeriodMs);
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(repeat);
  };
}
