import { type CSSProperties, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { type SandboxSettings, useServerStore } from '../../shell/serverStore';
import { theme } from '../../shell/theme';
import { fieldInputStyle, fieldLabelStyle, fieldSelectStyle } from '../fieldStyles';
import { useSettingsView } from '../settingsView';
import { isWindows } from '../WslPanel';
import {
  activeWorkspaces,
  engineDescriptions,
  engineOptions,
  resourceValue,
  workspaceSummary,
} from './workspaceIsolation';
import { WslDistroSelect } from './WslDistroSelect';

/** The two keys the store never carries: set during this visit only. */
interface WslChoices {
  sandboxWslDistro?: string;
  sandboxDockerViaWsl?: boolean;
}

type SandboxChange = Partial<SandboxSettings> & WslChoices;

const styles = {
  lead: { margin: '0 0 12px', fontSize: 12, color: theme.textMuted },
  box: { padding: 14, borderRadius: 10, border: `1px solid ${theme.border}`, background: theme.bgSubtle, marginBottom: 12 },
  description: { marginTop: 8, fontSize: 12, color: theme.textMuted },
  rule: { marginTop: 12, paddingTop: 12, borderTop: `1px solid ${theme.border}` },
  check: { display: 'flex', alignItems: 'center', gap: 8, fontSize: 12 },
  note: { marginLeft: 'auto', fontSize: 10, color: theme.textDim },
  resources: { display: 'flex', gap: 12, marginBottom: 10 },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '10px 12px',
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
    marginBottom: 8,
  },
  text: { flex: 1, minWidth: 0 },
  label: { fontSize: 13, fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  meta: { display: 'flex', alignItems: 'center', gap: 8, marginTop: 4, fontSize: 11, color: theme.textMuted },
  discard: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    color: theme.error,
    fontSize: 11,
    padding: '4px 10px',
    cursor: 'pointer',
  },
  empty: { fontSize: 12, color: theme.textMuted },
  summary: { marginTop: 8, fontSize: 11, color: theme.textDim },
} satisfies Record<string, CSSProperties>;

function badge(color: string): CSSProperties {
  return {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 5,
    fontSize: 10,
    fontWeight: 700,
    padding: '2px 8px',
    borderRadius: 4,
    color,
    background: `${color}1A`,
    border: `1px solid ${color}55`,
  };
}

function AvailabilityBadge({ found, name }: { found: boolean; name: string }) {
  const color = found ? theme.success : theme.error;
  return (
    <div style={{ marginTop: 8 }}>
      <span style={badge(color)}>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: color }} aria-hidden="true" />
        {found ? `${name} installed` : `${name} not found`}
      </span>
    </div>
  );
}

/** The sandbox engine with its limits, and the isolated workspaces still active. */
export function WorkspaceIsolationSection() {
  const { sandboxEngine: settings, setSandboxEngine, sandboxes, setSandboxes, dockerAvailable, qemuAvailable } =
    useSettingsView();
  const [wslChoices, setWslChoices] = useState<WslChoices>({});
  // The store's replacement of the working copy drops what was set in this visit.
  const storeSettings = useServerStore((state) => state.sandboxEngine);
  const [seenStoreSettings, setSeenStoreSettings] = useState(storeSettings);
  if (seenStoreSettings !== storeSettings) {
    setSeenStoreSettings(storeSettings);
    setWslChoices({});
  }
  const [discarding, setDiscarding] = useState<string | null>(null);
  const windows = isWindows();
  const engine = settings.sandboxEngine;

  const saveSandboxSetting = (change: SandboxChange) => {
    const { sandboxWslDistro, sandboxDockerViaWsl, ...stored } = change;
    if (Object.keys(stored).length > 0) {
      setSandboxEngine((current) => ({ ...current, ...stored }));
    }
    if (sandboxWslDistro !== undefined || sandboxDockerViaWsl !== undefined) {
      setWslChoices((current) => ({
        ...current,
        ...(sandboxWslDistro !== undefined && { sandboxWslDistro }),
        ...(sandboxDockerViaWsl !== undefined && { sandboxDockerViaWsl }),
      }));
    }
    void apiFetch('/api/config', {
      method: 'PATCH',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(change),
    }).catch(() => undefined);
  };

  const discardSandbox = async (id: string) => {
    setDiscarding(id);
    try {
      const response = await apiFetch(`/api/sandboxes/${id}/discard`, { method: 'POST' });
      if (response.ok) {
        setSandboxes((list) => list.map((workspace) => (workspace.id === id ? { ...workspace, status: 'discarded' } : workspace)));
      }
    } catch {
      // The row stays active.
    }
    setDiscarding(null);
  };

  const resourceField = (label: string, key: 'sandboxMemoryMB' | 'sandboxCpus' | 'sandboxTimeout', fallback: number, range: { min: number; max: number; step?: number; width: number }) => (
    <label>
      <span style={fieldLabelStyle}>{label}</span>
      <input
        type="number"
        min={range.min}
        max={range.max}
        step={range.step}
        data-testid={`sandbox-${key}`}
        style={{ ...fieldInputStyle, width: range.width }}
        value={settings[key]}
        onChange={(event) => saveSandboxSetting({ [key]: resourceValue(event.target.value, fallback) })}
      />
    </label>
  );

  const active = activeWorkspaces(sandboxes);
  const summary = workspaceSummary(sandboxes);
  const distro = wslChoices.sandboxWslDistro ?? '';

  return (
    <div>
      <p style={styles.lead}>
        Workspace isolation keeps all agent changes in a separate git worktree. Apply or discard changes when a goal is
        complete. Isolated workspaces are local-only and require a git-initialized project.
      </p>
      <div style={styles.box}>
        <label>
          <span style={fieldLabelStyle}>Sandbox Engine</span>
          <select
            data-testid="workspace-isolation-engine"
            style={fieldSelectStyle}
            value={engine}
            onChange={(event) => saveSandboxSetting({ sandboxEngine: event.target.value as SandboxSettings['sandboxEngine'] })}
          >
            {engineOptions(windows).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <div style={styles.description}>{engineDescriptions[engine] ?? ''}</div>
        {engine === 'docker' && <AvailabilityBadge found={dockerAvailable} name="Docker" />}
        {engine === 'qemu' && <AvailabilityBadge found={qemuAvailable} name="QEMU" />}
        {windows && engine === 'wsl' && (
          <WslDistroSelect value={distro} onChange={(name) => saveSandboxSetting({ sandboxWslDistro: name })} />
        )}
        {windows && engine === 'docker' && (
          <div style={styles.rule}>
            <label style={styles.check}>
              <input
                type="checkbox"
                data-testid="sandbox-docker-via-wsl"
                checked={wslChoices.sandboxDockerViaWsl === true}
                onChange={(event) => saveSandboxSetting({ sandboxDockerViaWsl: event.target.checked })}
              />
              Use Docker through WSL
              <span style={styles.note}>Windows only</span>
            </label>
            <div style={styles.description}>
              Route docker commands through the selected WSL distro. Select this when Docker is installed inside WSL
              (Docker Desktop's WSL 2 integration or a native Linux docker setup) rather than as docker.exe on Windows.
            </div>
            {wslChoices.sandboxDockerViaWsl === true && (
              <WslDistroSelect value={distro} onChange={(name) => saveSandboxSetting({ sandboxWslDistro: name })} />
            )}
          </div>
        )}
        {(engine === 'docker' || engine === 'qemu') && (
          <div style={styles.rule} data-testid="sandbox-resources">
            <div style={styles.resources}>
              {resourceField('Memory (MB)', 'sandboxMemoryMB', 2048, { min: 256, max: 16384, step: 256, width: 90 })}
              {resourceField('CPUs', 'sandboxCpus', 2, { min: 1, max: 16, width: 60 })}
              {resourceField('Timeout (min)', 'sandboxTimeout', 30, { min: 1, max: 120, width: 60 })}
            </div>
            <label>
              <span style={fieldLabelStyle}>Network policy</span>
              <select
                data-testid="sandbox-network-policy"
                style={fieldSelectStyle}
                value={settings.sandboxNetworkPolicy}
                onChange={(event) =>
                  saveSandboxSetting({ sandboxNetworkPolicy: event.target.value as SandboxSettings['sandboxNetworkPolicy'] })
                }
              >
                <option value="none">None (no network)</option>
                <option value="allowlist">Allowlist (specific hosts only)</option>
                <option value="full">Full (unrestricted)</option>
              </select>
            </label>
          </div>
        )}
      </div>

      {active.length > 0 ? (
        active.map((workspace) => (
          <div key={workspace.id} style={styles.row} data-testid={`sandbox-row-${workspace.id}`}>
            <div style={styles.text}>
              <div style={styles.label}>{workspace.label}</div>
              <div style={styles.meta}>
                <span style={badge(workspace.status === 'reviewing' ? theme.warn : theme.success)}>
                  {workspace.status.toUpperCase()}
                </span>
                {workspace.files_changed > 0 && (
                  <span>
                    {workspace.files_changed} {workspace.files_changed === 1 ? 'file' : 'files'}
                    {workspace.lines_added > 0 && <span style={{ color: theme.success }}> +{workspace.lines_added}</span>}
                    {workspace.lines_removed > 0 && <span style={{ color: theme.error }}> -{workspace.lines_removed}</span>}
                  </span>
                )}
                <span>{new Date(workspace.created_at).toLocaleDateString()}</span>
              </div>
            </div>
            <button
              type="button"
              style={discarding === workspace.id ? { ...styles.discard, cursor: 'wait' } : styles.discard}
              disabled={discarding === workspace.id}
              onClick={() => void discardSandbox(workspace.id)}
            >
              {discarding === workspace.id ? 'Discarding...' : 'Discard'}
            </button>
          </div>
        ))
      ) : (
        <div style={styles.empty}>No active isolated workspaces. Enable workspace isolation when creating a goal.</div>
      )}
      {summary && <div style={styles.summary}>{summary}</div>}
    </div>
  );
}
