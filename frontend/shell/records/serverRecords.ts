// The sidecar's records about itself, its settings, its agents and the account, with readers
// that give each missing field the value the front end assumes for it.
import { asRecord, boolean, listOf, nullableText, number, text, type JsonRecord } from './fields';
import { textListFromJson } from './jsonText';

/** "claude", "gemini", "codex", a "cloud:" model, a custom agent's id, or any other name. */
export type AdapterName = string;

export interface ServerHealth {
  status: string;
  /** Missing: the page keeps the version it has. */
  version?: string;
  mode: string;
  uptime: number;
  platform?: string;
  arch?: string;
  agentsRunning?: number;
  bunVersion: string;
}

/** Null when the answer has no status: that counts as a failed health check, even with HTTP 200. */
export function readServerHealth(value: unknown): ServerHealth | null {
  const record = asRecord(value);
  const status = record ? text(record, 'status', '') : '';
  if (!record || status === '') return null;
  const agentsRunning = record.agentsRunning;
  return {
    status,
    version: text(record, 'version'),
    mode: text(record, 'mode', 'local'),
    uptime: number(record, 'uptime', 0),
    platform: text(record, 'platform'),
    arch: text(record, 'arch'),
    agentsRunning: typeof agentsRunning === 'number' ? agentsRunning : undefined,
    bunVersion: text(record, 'bunVersion', 'unknown'),
  };
}

export type RateLimitBehavior = 'fallback' | 'wait' | 'fallback-to';
export type SandboxEngine = 'worktree' | 'docker' | 'qemu' | 'wsl';
export type SandboxNetworkPolicy = 'none' | 'allowlist' | 'full';

/** The settings record as the sidecar answers it; every key may be missing. */
export interface ServerConfig {
  browserAccess?: boolean;
  /** Written only (null removes it); never in an answer. */
  browserAccessPassword?: string | null;
  /** Read only: whether a password is held. */
  browserAccessPasswordSet?: boolean;
  showSystemTray?: boolean;
  taskTokenBudget?: number;
  telemetry?: boolean;
  desktopNotifications?: boolean;
  autoModel?: boolean;
  modelEscalation?: boolean;
  maxAutoEscalations?: 1 | 2 | 3;
  rateLimitBehavior?: RateLimitBehavior;
  rateLimitFallbackAdapter?: AdapterName;
  learningMode?: boolean;
  autoUpdate?: boolean;
  updateChannel?: string;
  adversarialVerify?: boolean;
  autopilot?: boolean;
  unsafeCliMode?: boolean;
  agentOutputStyle?: 'concise' | 'verbose';
  sandboxEngine?: SandboxEngine;
  sandboxMemoryMB?: number;
  sandboxCpus?: number;
  sandboxNetworkPolicy?: SandboxNetworkPolicy;
  sandboxTimeout?: number;
  /** Written only. */
  sandboxWslDistro?: string;
  /** Written only. */
  sandboxDockerViaWsl?: boolean;
  homePath?: string;
  userName?: string;
}

/** Every value but "preview" follows the stable feed. */
export function updateChannelOf(config: ServerConfig): 'stable' | 'preview' {
  return config.updateChannel === 'preview' ? 'preview' : 'stable';
}

/** Only an explicit false turns automatic update checks off. */
export function autoUpdateOn(config: ServerConfig): boolean {
  return config.autoUpdate !== false;
}

export interface AdapterHealth {
  name: AdapterName;
  available: boolean;
  version?: string;
  error?: string;
  source?: string;
}

export function readAdapterHealth(value: unknown): AdapterHealth | null {
  const record = asRecord(value);
  const name = record && text(record, 'name');
  if (!record || !name) return null;
  return {
    name,
    available: boolean(record, 'available', false),
    version: text(record, 'version'),
    error: text(record, 'error'),
    source: text(record, 'source'),
  };
}

/** The error to show: only while the adapter is not available. */
export function adapterErrorShown(adapter: AdapterHealth): string | undefined {
  return adapter.available ? undefined : adapter.error;
}

/** The WSL distribution the tool was found in ("wsl:<distribution>"), else undefined. */
export function adapterWslDistribution(adapter: AdapterHealth): string | undefined {
  const source = adapter.source ?? '';
  return source.startsWith('wsl:') && source.length > 4 ? source.slice(4) : undefined;
}

/** Adapter name to resolved executable path; an adapter without a non-empty path was not found. */
export type AdapterPaths = Record<AdapterName, string>;

export function readAdapterPaths(answer: unknown): AdapterPaths {
  const paths = asRecord(asRecord(answer)?.paths);
  const found: AdapterPaths = {};
  for (const [name, path] of Object.entries(paths ?? {})) {
    if (typeof path === 'string' && path !== '') found[name] = path;
  }
  return found;
}

export interface AdapterUsage {
  adapter: AdapterName;
  totalTokens: number;
  runs: number;
  rateLimited: boolean;
}

export function readAdapterUsage(value: unknown): AdapterUsage | null {
  const record = asRecord(value);
  const adapter = record && text(record, 'adapter');
  if (!record || !adapter) return null;
  return {
    adapter,
    totalTokens: number(record, 'totalTokens', 0),
    runs: number(record, 'runs', 0),
    rateLimited: boolean(record, 'rateLimited', false),
  };
}

/** The stages of the goal pipeline, with a profile's stored keys and the keys a change uses. */
export const pipelineStages = [
  {
    label: 'Spec',
    agentKey: 'spec_agent',
    modelKey: 'spec_model',
    changeAgentKey: 'specAgent',
    changeModelKey: 'specModel',
  },
  {
    label: 'Spec Reviewer',
    agentKey: 'spec_reviewer_agent',
    modelKey: 'spec_reviewer_model',
    changeAgentKey: 'specReviewerAgent',
    changeModelKey: 'specReviewerModel',
  },
  {
    label: 'Test Spec',
    agentKey: 'test_spec_agent',
    modelKey: 'test_spec_model',
    changeAgentKey: 'testSpecAgent',
    changeModelKey: 'testSpecModel',
  },
  {
    label: 'Security Spec',
    agentKey: 'security_spec_agent',
    modelKey: 'security_spec_model',
    changeAgentKey: 'securitySpecAgent',
    changeModelKey: 'securitySpecModel',
  },
  {
    label: 'Implement',
    agentKey: 'implement_agent',
    modelKey: 'implement_model',
    changeAgentKey: 'implementAgent',
    changeModelKey: 'implementModel',
  },
  {
    label: 'Frontend',
    agentKey: 'frontend_agent',
    modelKey: 'frontend_model',
    changeAgentKey: 'frontendAgent',
    changeModelKey: 'frontendModel',
  },
  {
    label: 'Verify',
    agentKey: 'verify_agent',
    modelKey: 'verify_model',
    changeAgentKey: 'verifyAgent',
    changeModelKey: 'verifyModel',
  },
] as const;

export type StageAgentKey = (typeof pipelineStages)[number]['agentKey'];
export type StageModelKey = (typeof pipelineStages)[number]['modelKey'];

export type PipelineProfile = {
  id: string;
  name: string;
  /** 1 marks the default profile. */
  is_default: number;
} & Record<StageAgentKey, AdapterName> &
  Record<StageModelKey, string | null>;

/** The models offered per agent; every other agent offers none. */
export const stageModels: Readonly<Record<string, readonly string[]>> = {
  claude: ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5'],
  codex: ['gpt-5-codex', 'o4-mini', 'o3'],
  gemini: ['gemini-2.5-pro', 'gemini-2.5-flash'],
};

export function modelsForAgent(agent: AdapterName): readonly string[] {
  return stageModels[agent] ?? [];
}

function profileWith(record: JsonRecord, id: string): PipelineProfile {
  const profile: JsonRecord = { id, name: text(record, 'name', ''), is_default: number(record, 'is_default', 0) };
  for (const stage of pipelineStages) {
    profile[stage.agentKey] = text(record, stage.agentKey) || 'claude';
    profile[stage.modelKey] = nullableText(record, stage.modelKey);
  }
  return profile as PipelineProfile;
}

export function readPipelineProfile(value: unknown): PipelineProfile | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  return record && id ? profileWith(record, id) : null;
}

/** Used when no profile list can be had. */
export const builtInDefaultProfile: PipelineProfile = profileWith(
  { name: 'Default', is_default: 1 },
  'profile-default',
);

/** The default badge shows for exactly 1. */
export function isDefaultProfile(profile: PipelineProfile): boolean {
  return profile.is_default === 1;
}

/** Readers that pick a profile take the first whose flag is truthy. */
export function pickDefaultProfile(profiles: readonly PipelineProfile[]): PipelineProfile | undefined {
  return profiles.find((profile) => Boolean(profile.is_default));
}

export interface PoolStatus {
  active: number;
  queued: number;
  maxConcurrent: number;
  adapterLimits: Record<AdapterName, number | { maxConcurrent: number }>;
  activeTasks: Array<{ adapter: AdapterName }>;
  max_concurrent: number;
  max_per_goal: number;
}

export function readPoolStatus(value: unknown): PoolStatus {
  const record = asRecord(value) ?? {};
  const limits = asRecord(record.adapterLimits) ?? {};
  const adapterLimits: PoolStatus['adapterLimits'] = {};
  for (const [adapter, limit] of Object.entries(limits)) {
    const nested = asRecord(limit);
    if (typeof limit === 'number') adapterLimits[adapter] = limit;
    else if (nested && typeof nested.maxConcurrent === 'number') {
      adapterLimits[adapter] = { maxConcurrent: nested.maxConcurrent };
    }
  }
  return {
    active: number(record, 'active', 0),
    queued: number(record, 'queued', 0),
    maxConcurrent: number(record, 'maxConcurrent', 5),
    adapterLimits,
    activeTasks: listOf(record, 'activeTasks', (entry) => {
      const task = asRecord(entry);
      const adapter = task && text(task, 'adapter');
      return adapter ? { adapter } : null;
    }),
    max_concurrent: number(record, 'max_concurrent', 5),
    max_per_goal: number(record, 'max_per_goal', 3),
  };
}

export interface SandboxWorkspace {
  id: string;
  label: string;
  /** "reviewing", "applied", "discarded"; any other value is an active workspace. */
  status: string;
  files_changed: number;
  lines_added: number;
  lines_removed: number;
  created_at: string;
}

export function readSandboxWorkspace(value: unknown): SandboxWorkspace | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    label: text(record, 'label', id),
    status: text(record, 'status', ''),
    files_changed: number(record, 'files_changed', 0),
    lines_added: number(record, 'lines_added', 0),
    lines_removed: number(record, 'lines_removed', 0),
    created_at: text(record, 'created_at', ''),
  };
}

export interface RemoteHost {
  id: string;
  label: string;
  host: string;
  port: number;
  user: string;
  identity_file: string | null;
  status: string;
  host_key_verified: boolean;
  os_info: string | null;
  last_probed_at: string | null;
  available_adapters_json: string | null;
  last_error: string | null;
}

export function readRemoteHost(value: unknown): RemoteHost | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  return {
    id,
    label: text(record, 'label', ''),
    host: text(record, 'host', ''),
    port: number(record, 'port', 22),
    user: text(record, 'user', ''),
    identity_file: nullableText(record, 'identity_file'),
    status: text(record, 'status', 'unknown'),
    host_key_verified: boolean(record, 'host_key_verified', false),
    os_info: nullableText(record, 'os_info'),
    last_probed_at: nullableText(record, 'last_probed_at'),
    available_adapters_json: nullableText(record, 'available_adapters_json'),
    last_error: nullableText(record, 'last_error'),
  };
}

/** Until its host key is confirmed a host is "unverified", whatever its status says. */
export function remoteHostLabel(host: RemoteHost): 'unverified' | 'online' | 'offline' | 'error' | 'unknown' {
  if (!host.host_key_verified) return 'unverified';
  return host.status === 'online' || host.status === 'offline' || host.status === 'error' ? host.status : 'unknown';
}

export function remoteHostAdapters(host: RemoteHost): AdapterName[] {
  return textListFromJson(host.available_adapters_json);
}

export interface CustomAgent {
  id: string;
  displayName: string;
  command: string;
  argsTemplate: string[];
  outputFormat: 'text' | 'json' | 'ndjson';
  contextFile: string | null;
  healthCheckArgs: string[] | null;
  capabilities: { streaming: boolean; resume: boolean; fileEditing: boolean; webSearch: boolean };
  enabled: boolean;
}

const textList = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : null;

export function readCustomAgent(value: unknown): CustomAgent | null {
  const record = asRecord(value);
  const id = record && text(record, 'id');
  if (!record || !id) return null;
  const format = record.outputFormat;
  const capabilities = asRecord(record.capabilities) ?? {};
  return {
    id,
    displayName: text(record, 'displayName', id),
    command: text(record, 'command', ''),
    argsTemplate: textList(record.argsTemplate) ?? [],
    outputFormat: format === 'json' || format === 'ndjson' ? format : 'text',
    contextFile: nullableText(record, 'contextFile'),
    healthCheckArgs: textList(record.healthCheckArgs),
    capabilities: {
      streaming: boolean(capabilities, 'streaming', false),
      resume: boolean(capabilities, 'resume', false),
      fileEditing: boolean(capabilities, 'fileEditing', false),
      webSearch: boolean(capabilities, 'webSearch', false),
    },
    enabled: boolean(record, 'enabled', false),
  };
}

/** "wsl:" distribution ":" absolute path: a tool installed inside a WSL distribution. */
export function isWslCommand(command: string): boolean {
  return /^wsl:[A-Za-z0-9][A-Za-z0-9_.-]*:\//.test(command);
}

export interface OrgMembership {
  id: string;
  name: string;
  role: 'owner' | 'admin' | 'member';
}

export interface AccountStatus {
  authenticated: boolean;
  /** The account's user id; team assignments name their assignee by it. */
  id?: string;
  name?: string;
  github_login?: string;
  email?: string;
  avatar_url?: string;
  orgs: OrgMembership[];
  team_org_id?: string;
}

export function readAccountStatus(value: unknown): AccountStatus {
  const record = asRecord(value) ?? {};
  return {
    authenticated: boolean(record, 'authenticated', false),
    id: text(record, 'id'),
    name: text(record, 'name'),
    github_login: text(record, 'github_login'),
    email: text(record, 'email'),
    avatar_url: text(record, 'avatar_url'),
    orgs: listOf(record, 'orgs', (entry) => {
      const org = asRecord(entry);
      const id = org && text(org, 'id');
      const role = org?.role;
      if (!org || !id || (role !== 'owner' && role !== 'admin' && role !== 'member')) return null;
      return { id, name: text(org, 'name', id), role };
    }),
    team_org_id: text(record, 'team_org_id'),
  };
}

/** The sign-in service's answer; the page hands the tokens on and keeps none of them. */
export interface SignInTokens {
  ok?: boolean;
  access_token?: string;
  refresh_token?: string;
  github_token?: string;
  error?: string;
}
