// The WSL panel: the distributions the sidecar found on Windows and which agent CLIs each holds.
// Shown by the agent settings and the set-up wizard; the custom-agent dialog and workspace
// isolation read the distribution names through the same requests.
import { type CSSProperties, useCallback, useEffect, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { apiJson, type ApiJsonResult } from '../shell/apiJson';
import { asRecord, boolean, text } from '../shell/records/fields';
import { leftToRight, theme } from '../shell/theme';
import { thrownErrorText } from '../shell/errorText';

export interface WslCli {
  installed: boolean;
  linuxPath: string;
}

export interface WslDistro {
  name: string;
  adapters: Partial<Record<string, WslCli>>;
}

export interface WslStatus {
  available: boolean;
  distros: WslDistro[];
  suggestedInstall: Record<string, string>;
}

/** The panel's order of the CLIs inside a distribution. */
export const wslPanelAdapters = ['claude', 'codex', 'gemini'] as const;

/** Whether the page runs on Windows, where WSL can exist. */
export function isWindows(): boolean {
  if (typeof navigator === 'undefined') return false;
  if (/Win/i.test(navigator.platform ?? '')) return true;
  return /Windows/i.test(navigator.userAgent ?? '');
}

/** Any JSON answer reads as a status; an error body is a status without WSL. */
export function readWslStatus(value: unknown): WslStatus {
  const record = asRecord(value) ?? {};
  const distros: WslDistro[] = [];
  for (const entry of Array.isArray(record.distros) ? record.distros : []) {
    const distro = asRecord(entry);
    const name = distro && text(distro, 'name');
    if (!distro || !name) continue;
    const adapters: WslDistro['adapters'] = {};
    for (const [cli, state] of Object.entries(asRecord(distro.adapters) ?? {})) {
      const found = asRecord(state);
      if (found) adapters[cli] = { installed: boolean(found, 'installed', false), linuxPath: text(found, 'linuxPath', '') };
    }
    distros.push({ name, adapters });
  }
  const suggestedInstall: Record<string, string> = {};
  for (const [cli, command] of Object.entries(asRecord(record.suggestedInstall) ?? {})) {
    if (typeof command === 'string') suggestedInstall[cli] = command;
  }
  return { available: record.available === true, distros, suggestedInstall };
}

/** GET /api/wsl, or with `retry` POST /api/wsl/retry, read with `apiJson`; rejects when the request does. */
export async function requestWslStatus(retry = false): Promise<ApiJsonResult<WslStatus>> {
  const response = await apiFetch(retry ? '/api/wsl/retry' : '/api/wsl', retry ? { method: 'POST' } : {});
  const result = await apiJson(response);
  return result.ok ? { ok: true, data: readWslStatus(result.data) } : result;
}

const boxStyle: CSSProperties = {
  border: `1px solid ${theme.border}`,
  borderRadius: 10,
  background: theme.bgSubtle,
  padding: '14px 16px',
  fontSize: 12,
  color: theme.text,
};

const headingStyle: CSSProperties = {
  fontSize: 11,
  fontWeight: 600,
  letterSpacing: '0.06em',
  textTransform: 'uppercase',
  color: theme.textMuted,
};

const retryButtonStyle: CSSProperties = {
  background: 'transparent',
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.text,
  fontSize: 11,
  padding: '4px 10px',
  cursor: 'pointer',
};

const monoStyle: CSSProperties = { fontFamily: theme.fontMono, ...leftToRight, fontSize: 11 };

export function WslPanel() {
  const [status, setStatus] = useState<WslStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [error, setError] = useState('');

  const loadWsl = useCallback(async (retry: boolean) => {
    setLoading(true);
    setRetrying(retry);
    setError('');
    try {
      const result = await requestWslStatus(retry);
      if (result.ok) setStatus(result.data);
      else setError(result.error);
    } catch (thrown) {
      setError(thrownErrorText(thrown));
    } finally {
      setLoading(false);
      setRetrying(false);
    }
  }, []);

  useEffect(() => {
    void loadWsl(false);
  }, [loadWsl]);

  if (!status) {
    return (
      <div data-testid="wsl-panel" style={{ fontSize: 12, color: theme.textMuted }}>
        {loading ? 'Detecting WSL…' : error}
      </div>
    );
  }

  const retryButton = (label: string) => (
    <button type="button" style={{ ...retryButtonStyle, opacity: retrying ? 0.5 : 1 }} disabled={retrying} onClick={() => void loadWsl(true)}>
      {retrying ? 'Retrying…' : label}
    </button>
  );

  if (!status.available) {
    return (
      <div data-testid="wsl-panel" style={boxStyle}>
        <div style={{ ...headingStyle, marginBottom: 8 }}>WSL</div>
        <div style={{ color: theme.textMuted, lineHeight: 1.5, marginBottom: 10 }}>
          No WSL distros detected. Install WSL from Microsoft Store (Ubuntu, Debian) or run{' '}
          <code style={{ ...monoStyle, color: theme.text }}>"wsl --install"</code> in PowerShell.
        </div>
        {retryButton('Retry detection')}
      </div>
    );
  }

  return (
    <div data-testid="wsl-panel" style={boxStyle}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 10 }}>
        <span style={headingStyle}>WSL Distros</span>
        {retryButton('Retry')}
      </div>
      {status.distros.map((distro) => (
        <div key={distro.name} style={{ marginBottom: 10 }}>
          <div style={{ fontWeight: 600, marginBottom: 4 }}>{distro.name}</div>
          {wslPanelAdapters.map((cli) => {
            const found = distro.adapters[cli];
            return (
              <div key={cli} style={{ display: 'flex', gap: 8, alignItems: 'baseline', padding: '2px 0 2px 8px' }}>
                <span style={{ ...monoStyle, color: found?.installed ? '#4ADE80' : '#F87171', minWidth: 52 }}>{cli}</span>
                {found?.installed ? (
                  <span style={{ ...monoStyle, color: theme.textMuted }}>{found.linuxPath}</span>
                ) : (
                  <span style={{ color: theme.textMuted }}>
                    not installed — <span style={monoStyle}>{status.suggestedInstall[cli] ?? ''}</span>
                  </span>
                )}
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
