import { create } from 'zustand';
import { apiFetch } from './apiFetch';
import { apiJson } from './apiJson';
import { asRecord } from './records/fields';
import type {
  AdapterHealth,
  AdapterPaths,
  CustomAgent,
  PipelineProfile,
  PoolStatus,
  RateLimitBehavior,
  RemoteHost,
  SandboxEngine,
  SandboxNetworkPolicy,
  SandboxWorkspace,
  ServerHealth,
} from './records/serverRecords';

/** The sidecar's settings as the page keeps them: each field the answer's value, else its default. */
export interface ServerSettings {
  browserAccess: boolean;
  showSystemTray: boolean;
  taskTokenBudget: number;
  telemetry: boolean;
  desktopNotifications: boolean;
  autoModel: boolean;
  modelEscalation: boolean;
  maxAutoEscalations: number;
  rateLimitBehavior: RateLimitBehavior;
  rateLimitFallbackAdapter: string;
  // Absent until the first settings answer; readers take absence as the default below.
  learningMode?: boolean;
  autoUpdate?: boolean;
  updateChannel?: string;
  adversarialVerify?: boolean;
  autopilot?: boolean;
  unsafeCliMode?: boolean;
  agentOutputStyle?: 'concise' | 'verbose';
  /** Whether the sidecar holds a browser-access password; the password itself is never read. */
  browserAccessPasswordSet?: boolean;
}

export const defaultServerConfig: ServerSettings = {
  browserAccess: false,
  showSystemTray: true,
  taskTokenBudget: 0,
  telemetry: true,
  desktopNotifications: true,
  autoModel: true,
  modelEscalation: true,
  maxAutoEscalations: 2,
  rateLimitBehavior: 'fallback',
  rateLimitFallbackAdapter: '',
};

const laterSettingDefaults: Required<Omit<ServerSettings, keyof typeof defaultServerConfig>> = {
  learningMode: false,
  autoUpdate: true,
  updateChannel: 'stable',
  adversarialVerify: false,
  autopilot: false,
  unsafeCliMode: false,
  agentOutputStyle: 'concise',
  browserAccessPasswordSet: false,
};

export interface SandboxSettings {
  sandboxEngine: SandboxEngine;
  sandboxMemoryMB: number;
  sandboxCpus: number;
  sandboxNetworkPolicy: SandboxNetworkPolicy;
  sandboxTimeout: number;
}

export const defaultSandboxSettings: SandboxSettings = {
  sandboxEngine: 'worktree',
  sandboxMemoryMB: 2048,
  sandboxCpus: 2,
  sandboxNetworkPolicy: 'none',
  sandboxTimeout: 30,
};

/** Each default's field from `answer` when it is there with the default's type, else the default. */
function rebuilt<T extends object>(answer: unknown, defaults: T): T {
  const record = asRecord(answer) ?? {};
  const result = { ...defaults };
  for (const key of Object.keys(defaults) as Array<keyof T>) {
    const value = record[key as string];
    if (value !== undefined && value !== null && typeof value === typeof defaults[key]) {
      result[key] = value as T[keyof T];
    }
  }
  return result;
}

export function buildServerSettings(answer: unknown): ServerSettings {
  return rebuilt(answer, { ...defaultServerConfig, ...laterSettingDefaults });
}

export function buildSandboxSettings(answer: unknown): SandboxSettings {
  return rebuilt(answer, defaultSandboxSettings);
}

export interface ServerState {
  server: ServerHealth | null;
  adapters: AdapterHealth[];
  paths: AdapterPaths;
  profiles: PipelineProfile[];
  poolConfig: PoolStatus | null;
  config: ServerSettings;
  sandboxEngine: SandboxSettings;
  dockerAvailable: boolean;
  qemuAvailable: boolean;
  remoteHosts: RemoteHost[];
  sandboxes: SandboxWorkspace[];
  customAgents: CustomAgent[];
  loaded: boolean;
  consecutiveFailures: number;
  lastSuccessAt: number | null;
  setServer: (server: ServerHealth | null) => void;
  setAdapters: (adapters: AdapterHealth[]) => void;
  setPaths: (paths: AdapterPaths) => void;
  setProfiles: (profiles: PipelineProfile[]) => void;
  setPoolConfig: (poolConfig: PoolStatus | null) => void;
  setConfig: (config: ServerSettings) => void;
  setSandboxEngine: (sandboxEngine: SandboxSettings) => void;
  setDockerAvailable: (available: boolean) => void;
  setQemuAvailable: (available: boolean) => void;
  setRemoteHosts: (remoteHosts: RemoteHost[]) => void;
  setSandboxes: (sandboxes: SandboxWorkspace[]) => void;
  setCustomAgents: (customAgents: CustomAgent[]) => void;
  fetchAll: () => void;
  startPolling: () => () => void;
}

/** The ten endpoints of the snapshot, in the order the boot poll asks for them. */
export const bootPaths = [
  '/api/health',
  '/api/adapters/health',
  '/api/adapters/paths',
  '/api/profiles',
  '/api/config',
  '/api/pool/status',
  '/api/sandbox/check',
  '/api/remote-hosts',
  '/api/sandboxes',
  '/api/agents/custom',
] as const;

export type BootPath = (typeof bootPaths)[number];

type Patch = Partial<ServerState>;

/**
 * What an answer of one of the list and record endpoints changes; shared by the boot poll and
 * `fetchAll`. Health and settings differ between the two and are handled by each.
 */
export function snapshotPatch(path: BootPath, answer: unknown): Patch {
  const record = asRecord(answer);
  const list = <T>(key: string): T[] | undefined => {
    const value = record?.[key];
    return Array.isArray(value) ? (value as T[]) : undefined;
  };
  const only = <K extends keyof ServerState>(key: K, value: ServerState[K] | undefined): Patch =>
    value === undefined ? {} : ({ [key]: value } as Patch);
  switch (path) {
    case '/api/adapters/health':
      return only('adapters', list<AdapterHealth>('adapters'));
    case '/api/adapters/paths':
      return only('paths', (asRecord(record?.paths) as AdapterPaths | null) ?? undefined);
    case '/api/profiles':
      return only('profiles', list<PipelineProfile>('data'));
    case '/api/pool/status':
      return { poolConfig: answer as PoolStatus };
    case '/api/sandbox/check':
      return { dockerAvailable: record?.docker === true, qemuAvailable: record?.qemu === true };
    case '/api/remote-hosts':
      return only('remoteHosts', list<RemoteHost>('data'));
    case '/api/sandboxes':
      return only('sandboxes', list<SandboxWorkspace>('data'));
    case '/api/agents/custom':
      return only('customAgents', list<CustomAgent>('data'));
    default:
      return {};
  }
}

/** What a settings answer of `fetchAll` changes: the settings, and the sandbox settings when it names an engine. */
function configPatch(answer: unknown): Patch {
  const engine = asRecord(answer)?.sandboxEngine;
  const sandbox = typeof engine === 'string' && engine !== '' ? { sandboxEngine: buildSandboxSettings(answer) } : {};
  return { config: buildServerSettings(answer), ...sandbox };
}

// Whether the store holds the sidecar's settings rather than the defaults. The switches that stop
// tracking and notifications must not be taken as on just because no answer came yet.
let settingsKnown = false;
let settingsRequest: Promise<ServerSettings | null> | undefined;

const healthyAfterMs = 5000;
const retryAfterFailureMs = 2000;

export const useServerStore = create<ServerState>()((set, get) => ({
  server: null,
  adapters: [],
  paths: {},
  profiles: [],
  poolConfig: null,
  config: defaultServerConfig,
  sandboxEngine: defaultSandboxSettings,
  dockerAvailable: false,
  qemuAvailable: false,
  remoteHosts: [],
  sandboxes: [],
  customAgents: [],
  loaded: false,
  consecutiveFailures: 0,
  lastSuccessAt: null,

  setServer: (server) => set({ server }),
  setAdapters: (adapters) => set({ adapters }),
  setPaths: (paths) => set({ paths }),
  setProfiles: (profiles) => set({ profiles }),
  setPoolConfig: (poolConfig) => set({ poolConfig }),
  setConfig: (config) => {
    settingsKnown = true;
    set({ config });
  },
  setSandboxEngine: (sandboxEngine) => set({ sandboxEngine }),
  setDockerAvailable: (dockerAvailable) => set({ dockerAvailable }),
  setQemuAvailable: (qemuAvailable) => set({ qemuAvailable }),
  setRemoteHosts: (remoteHosts) => set({ remoteHosts }),
  setSandboxes: (sandboxes) => set({ sandboxes }),
  setCustomAgents: (customAgents) => set({ customAgents }),

  fetchAll: () => {
    for (const path of bootPaths) {
      void readJson(path).then((answer) => {
        if (path === '/api/health') {
          const status = asRecord(answer)?.status;
          if (typeof status === 'string' && status !== '') {
            set({ server: answer as ServerHealth, loaded: true, consecutiveFailures: 0, lastSuccessAt: Date.now() });
          } else {
            set({ consecutiveFailures: get().consecutiveFailures + 1 });
          }
          return;
        }
        if (answer === undefined) return;
        if (path === '/api/config') {
          settingsKnown = true;
          set(configPatch(answer));
          return;
        }
        set(snapshotPatch(path, answer));
      });
    }
  },

  startPolling: () => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = () => {
      get().fetchAll();
      // Chosen now, just after this round started: it follows the health answers in so far.
      timer = setTimeout(round, get().consecutiveFailures > 0 ? retryAfterFailureMs : healthyAfterMs);
    };
    round();
    return () => clearTimeout(timer);
  },
}));

/** The parsed answer, or undefined when the request failed or the body is not JSON. */
async function readJson(path: string, okStatusOnly = false): Promise<unknown> {
  try {
    const response = await apiFetch(path);
    if (okStatusOnly && !response.ok) return undefined;
    const result = await apiJson(response);
    return result.ok ? result.data : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The sidecar's settings, asking for them once when no answer has come yet (in a browser the boot
 * poll reads only the health endpoint). Null when they cannot be had: callers then assume the
 * user's privacy switches are off.
 */
export function knownSettings(): Promise<ServerSettings | null> {
  if (settingsKnown) return Promise.resolve(useServerStore.getState().config);
  settingsRequest ??= readJson('/api/config', true)
    .then((answer) => {
      if (settingsKnown) return useServerStore.getState().config;
      if (asRecord(answer) === null) return null;
      useServerStore.getState().setConfig(buildServerSettings(answer));
      return useServerStore.getState().config;
    })
    .finally(() => {
      settingsRequest = undefined;
    });
  return settingsRequest;
}

/** Whether the store holds the sidecar's settings yet, rather than the defaults. */
export function settingsAreKnown(): boolean {
  return settingsKnown;
}

/**
 * Reads the sidecar's settings into the store once more, now; a failed read leaves the store as it
 * is. For a view that changed a setting and cannot tell whether the sidecar took it.
 */
export async function refreshServerConfig(): Promise<void> {
  const answer = await readJson('/api/config', true);
  if (asRecord(answer) === null) return;
  settingsKnown = true;
  useServerStore.setState(configPatch(answer));
}

/** For tests: back to the state of a freshly loaded page. */
export function resetServerStore(): void {
  settingsKnown = false;
  settingsRequest = undefined;
  useServerStore.setState(useServerStore.getInitialState(), true);
}
