// What the bug-report dialog gathers and sends, apart from drawing it.
import type { AdapterHealth, ServerHealth } from '../../shell/records/serverRecords';

export type BugCategory = 'bug' | 'crash' | 'feature' | 'other';

export const bugCategories: ReadonlyArray<{ value: BugCategory; label: string; placeholder: string }> = [
  { value: 'bug', label: 'Bug Report', placeholder: 'What happened? What were you doing when it occurred?' },
  { value: 'crash', label: 'Crash / Freeze', placeholder: 'What happened? What were you doing when it occurred?' },
  { value: 'feature', label: 'Feature Request', placeholder: 'What would you like to see in Kestrune?' },
  { value: 'other', label: 'Other', placeholder: 'Tell us more...' },
];

export interface Diagnostics {
  appVersion: string;
  platform: string;
  arch: string;
  bunVersion: string;
  uptime: number;
  currentView: string;
  adapters: Array<{ name: string; available: boolean }>;
  serverStatus: string | null;
  consecutiveFailures: number;
  memoryUsage: number | null;
  screenResolution: string;
  userAgent: string;
  timestamp: string;
}

/** GET /api/diagnostics; every field may be missing. */
export interface DiagnosticsAnswer {
  appVersion?: string;
  platform?: string;
  arch?: string;
  bunVersion?: string;
  uptime?: number;
  memoryUsageMB?: number;
}

export interface ClientPlatform {
  platform: string;
  arch: string;
}

/** The part of the browser the detection reads, so tests can stand in for it. */
export interface BrowserFacts {
  userAgent: string;
  /** The architecture the browser reports itself, when it does. */
  reportedArch?: string;
  /** The unmasked graphics renderer's name; asked only for an Intel-looking Mac. */
  rendererName?: () => string | null;
}

/** The unmasked renderer name through WebGL 2, else WebGL 1; null when it cannot be had. */
export function webGlRendererName(): string | null {
  try {
    const canvas = document.createElement('canvas');
    const context = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    if (!context) return null;
    const info = context.getExtension('WEBGL_debug_renderer_info');
    if (!info) return null;
    const name: unknown = context.getParameter(info.UNMASKED_RENDERER_WEBGL);
    return typeof name === 'string' ? name : null;
  } catch {
    return null;
  }
}

/** The platform and architecture from the browser alone. */
export function detectClientPlatform(facts: BrowserFacts): ClientPlatform {
  const agent = facts.userAgent;
  let platform = 'unknown';
  if (agent.includes('Macintosh') || agent.includes('Mac OS')) platform = 'darwin';
  else if (agent.includes('Windows')) platform = 'win32';
  else if (agent.includes('Linux')) platform = 'linux';

  let arch = 'unknown';
  if (facts.reportedArch) arch = facts.reportedArch === 'arm' ? 'arm64' : facts.reportedArch;
  else if (agent.includes('arm64') || agent.includes('aarch64')) arch = 'arm64';
  else if (['x86_64', 'x64', 'Win64', 'Intel Mac'].some((mark) => agent.includes(mark))) arch = 'x64';

  // Macs with Apple chips still call themselves Intel in the user agent; the GPU tells them apart.
  if (platform === 'darwin' && arch === 'x64') {
    try {
      const renderer = facts.rendererName?.() ?? '';
      if (renderer.includes('Apple M') || renderer.includes('Apple GPU')) arch = 'arm64';
    } catch {
      // stays x64
    }
  }
  return { platform, arch };
}

/** What the page knows without the diagnostics answer. */
export interface DiagnosticsSnapshot {
  server: ServerHealth | null;
  adapters: AdapterHealth[];
  consecutiveFailures: number;
  appVersion: string;
  detected: ClientPlatform;
  title: string;
  screen: { width: number; height: number; pixelRatio?: number };
  userAgent: string;
  now: Date;
}

/** Each fact from the answer when it has it, else from the server store, else from the page. */
export function buildDiagnostics(answer: DiagnosticsAnswer | null, snapshot: DiagnosticsSnapshot): Diagnostics {
  const { server } = snapshot;
  return {
    appVersion: answer?.appVersion ?? server?.version ?? snapshot.appVersion,
    platform: answer?.platform ?? server?.platform ?? snapshot.detected.platform,
    arch: answer?.arch ?? server?.arch ?? snapshot.detected.arch,
    bunVersion: answer?.bunVersion ?? server?.bunVersion ?? 'unknown',
    uptime: answer?.uptime ?? server?.uptime ?? 0,
    currentView: snapshot.title || 'unknown',
    adapters: snapshot.adapters.map(({ name, available }) => ({ name, available })),
    serverStatus: server?.status ?? null,
    consecutiveFailures: snapshot.consecutiveFailures,
    memoryUsage: answer?.memoryUsageMB ?? null,
    screenResolution: `${snapshot.screen.width}x${snapshot.screen.height}@${snapshot.screen.pixelRatio ?? 1}x`,
    userAgent: snapshot.userAgent,
    timestamp: snapshot.now.toISOString(),
  };
}

/** The lines of "What will be included". */
export function diagnosticsLines(diagnostics: Diagnostics): string[] {
  const adapters =
    diagnostics.adapters.length > 0
      ? diagnostics.adapters
          .map(({ name, available }) => `${name} (${available ? 'available' : 'unavailable'})`)
          .join(', ')
      : 'none';
  return [
    `App: Kestrune v${diagnostics.appVersion}`,
    `Platform: ${diagnostics.platform} / ${diagnostics.arch}`,
    `Runtime: Bun ${diagnostics.bunVersion}`,
    `Server: ${diagnostics.serverStatus ?? 'not connected'} (uptime: ${diagnostics.uptime}s)`,
    `Display: ${diagnostics.screenResolution}`,
    `Memory: ${diagnostics.memoryUsage ? `${diagnostics.memoryUsage} MB RSS` : 'n/a'}`,
    `Adapters: ${adapters}`,
  ];
}

/** A PNG, JPEG, WebP or GIF picture as a Base64 data URL. */
export function isImageDataUrl(url: string): boolean {
  return /^data:image\/(png|jpeg|webp|gif);base64,/.test(url);
}

/** The name of the report's local copy. */
export function localReportFileName(now: number): string {
  return `kestrune-report-${now}.json`;
}
