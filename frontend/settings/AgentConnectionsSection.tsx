import { type CSSProperties, useState } from 'react';
import { agentInstallPages } from '../shell/agentInstallPages';
import { adapterColor, adapterDisplayName } from '../shell/displayHelpers';
import { openExternalUrl } from '../shell/openExternalUrl';
import { adapterErrorShown, adapterWslDistribution, type AdapterHealth } from '../shell/records/serverRecords';
import { leftToRight, theme } from '../shell/theme';
import {
  addressWithoutScheme,
  cliMakers,
  cloudEntries,
  cloudModelIds,
  cloudPrefix,
  showsNoCliNotice,
} from './agentConnections';
import {
  localAdapterIds,
  type LocalAdapterId,
  reloadAdapterPaths,
  removeAdapterPath,
  saveAdapterPath,
  testAdapter,
  testAllAdapters,
} from './adapterRequests';
import { fieldInputStyle } from './fieldStyles';
import { AdapterBadge, StatusDot } from './SettingsControls';
import { useSettingsView } from './settingsView';
import { isWindows, WslPanel } from './WslPanel';

/** The test under way: every CLI, one of them, or none. */
type TestTarget = 'all' | LocalAdapterId | null;

const mono: CSSProperties = { fontFamily: theme.fontMono, ...leftToRight, fontSize: 11 };

const styles = {
  notice: {
    border: `1px solid ${theme.warn}55`,
    background: `${theme.warn}10`,
    borderRadius: 10,
    padding: '12px 14px',
    marginBottom: 14,
    fontSize: 12,
    lineHeight: 1.5,
    color: theme.textMuted,
  },
  noticeHeading: { fontWeight: 600, color: theme.warn, marginBottom: 4 },
  toolbar: { display: 'flex', justifyContent: 'flex-end', marginBottom: 12 },
  button: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    color: theme.text,
    fontSize: 12,
    padding: '6px 12px',
    cursor: 'pointer',
  },
  cards: { display: 'flex', flexWrap: 'wrap', gap: 12 },
  card: {
    flex: '1 1 190px',
    minWidth: 190,
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    gap: 8,
    padding: 14,
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
  },
  topLine: { display: 'flex', alignItems: 'center', gap: 8 },
  state: { marginLeft: 'auto', fontSize: 11, color: theme.textMuted },
  wslChip: {
    fontSize: 10,
    padding: '1px 6px',
    borderRadius: 4,
    border: `1px solid ${theme.border}`,
    color: theme.textMuted,
    whiteSpace: 'nowrap',
  },
  installLine: { fontSize: 11, color: theme.textMuted },
  installLink: { color: theme.accent, textDecoration: 'none', ...mono },
  hint: { ...mono, fontSize: 10, color: theme.textDim, marginTop: 12 },
  cloud: { borderTop: `1px solid ${theme.border}`, marginTop: 18, paddingTop: 16 },
  cloudHeader: { display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', marginBottom: 10 },
  cloudHeading: { fontSize: 12, fontWeight: 600, color: theme.text },
  chips: { display: 'flex', flexWrap: 'wrap', gap: 8 },
  chip: {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    padding: '4px 10px',
    borderRadius: 999,
    border: `1px solid ${theme.border}`,
    fontSize: 11,
  },
  chipDot: { width: 6, height: 6, borderRadius: '50%' },
} satisfies Record<string, CSSProperties>;

function entryNamed(adapters: readonly AdapterHealth[], name: string): AdapterHealth | undefined {
  return adapters.find((adapter) => adapter.name === name);
}

interface CliCardProps {
  id: LocalAdapterId;
  entry: AdapterHealth | undefined;
  checking: boolean;
  path: string | undefined;
  testing: boolean;
  onTest: () => void;
}

function CliCard({ id, entry, checking, path, testing, onTest }: CliCardProps) {
  // The field never shows a stored path: it starts empty, and only a user's own emptying removes one.
  const [customPath, setCustomPath] = useState('');
  const [typed, setTyped] = useState(false);
  const color = adapterColor(id);
  const available = entry?.available === true;
  const distro = entry ? adapterWslDistribution(entry) : undefined;
  const error = entry ? adapterErrorShown(entry) : undefined;
  const installPage = agentInstallPages[id];

  const leavePathField = () => {
    const text = customPath.trim();
    if (!typed) return;
    setTyped(false);
    if (text !== '') void saveAdapterPath(id, text).finally(reloadAdapterPaths);
    else void removeAdapterPath(id).finally(reloadAdapterPaths);
  };

  const frame: CSSProperties = available
    ? { ...styles.card, border: `1px solid ${color}55`, background: `${color}0D` }
    : styles.card;
  return (
    <div style={frame} data-testid={`adapter-card-${id}`}>
      <div style={styles.topLine}>
        <AdapterBadge name={id} />
        <StatusDot ok={available} />
        {distro !== undefined && (
          <span style={styles.wslChip} title={`CLI lives in the ${distro} WSL distro`}>
            WSL · {distro}
          </span>
        )}
        <span style={styles.state}>{checking ? 'checking...' : available ? 'connected' : 'not found'}</span>
      </div>
      {entry?.version && <div style={{ ...mono, color: theme.text }}>{entry.version}</div>}
      <div style={{ ...mono, color: theme.textMuted, wordBreak: 'break-all' }}>{path ?? 'Not found'}</div>
      {error && <div style={{ fontSize: 11, color: theme.error, lineHeight: 1.4 }}>{error}</div>}
      {entry && !available && (
        <div style={styles.installLine}>
          Install from {cliMakers[id]}:{' '}
          <a
            href={installPage}
            style={styles.installLink}
            onClick={(event) => {
              event.preventDefault();
              openExternalUrl(installPage);
            }}
          >
            {addressWithoutScheme(installPage)} <span aria-hidden="true">↗</span>
          </a>
        </div>
      )}
      <input
        type="text"
        aria-label={`Custom path for ${id}`}
        data-testid={`adapter-path-${id}`}
        placeholder="Custom path (optional)"
        value={customPath}
        onChange={(event) => {
          setCustomPath(event.target.value);
          setTyped(true);
        }}
        onBlur={leavePathField}
        style={{ ...fieldInputStyle, ...mono, minHeight: 32, padding: '6px 10px' }}
      />
      <button
        type="button"
        style={{ ...styles.button, width: '100%', opacity: testing ? 0.6 : 1 }}
        disabled={testing}
        onClick={onTest}
      >
        {testing ? 'Testing...' : 'Test Connection'}
      </button>
    </div>
  );
}

function CloudModels({ adapters }: { adapters: readonly AdapterHealth[] }) {
  const cloud = cloudEntries(adapters);
  if (cloud.length === 0) return null;
  const available = cloud.filter((entry) => entry.available).length;
  return (
    <div style={styles.cloud} data-testid="cloud-models">
      <div style={styles.cloudHeader}>
        <span style={styles.cloudHeading}>Cloud Models</span>
        <span style={{ fontSize: 11, color: theme.textMuted }}>
          {available}/{cloudModelIds.length} available
        </span>
      </div>
      <div style={styles.chips}>
        {cloudModelIds.map((id) => {
          const entry = entryNamed(cloud, cloudPrefix + id);
          const color = adapterColor(id);
          const on = entry?.available === true;
          return (
            <span
              key={id}
              style={{
                ...styles.chip,
                opacity: on ? 1 : 0.5,
                border: `1px solid ${on ? `${color}88` : theme.border}`,
                boxShadow: on ? `0 0 8px ${color}33` : 'none',
              }}
            >
              <span style={{ ...styles.chipDot, background: on ? color : theme.textDim }} />
              <span style={{ color: theme.text }}>{adapterDisplayName(id)}</span>
              <span style={{ color: theme.textMuted }}>{on ? 'connected' : entry ? 'offline' : 'checking...'}</span>
            </span>
          );
        })}
      </div>
      <div style={{ ...styles.hint, marginTop: 10 }}>Cloud models are available in Pipeline Profiles.</div>
    </div>
  );
}

/** Which local agent CLIs the sidecar can run, with their tests, custom paths and install pages. */
export function AgentConnectionsSection() {
  const { viewAdapters, viewPaths } = useSettingsView();
  const [target, setTarget] = useState<TestTarget>(null);
  const checking = viewAdapters.length === 0;

  const run = async (next: Exclude<TestTarget, null>) => {
    setTarget(next);
    await (next === 'all' ? testAllAdapters() : testAdapter(next, viewAdapters));
    setTarget(null);
  };

  return (
    <div>
      {showsNoCliNotice(viewAdapters) && (
        <div style={styles.notice} role="note">
          <div style={styles.noticeHeading}>No agent CLIs found</div>
          Kestrune needs at least one of Claude Code, Gemini CLI, or Codex to run agents. Pick any below and run the
          install command, then click <strong>Test Connection</strong>.
        </div>
      )}
      <div style={styles.toolbar}>
        <button type="button" style={styles.button} disabled={target !== null} onClick={() => void run('all')}>
          {target === 'all' ? 'Testing...' : 'Test All'}
        </button>
      </div>
      <div style={styles.cards}>
        {localAdapterIds.map((id) => (
          <CliCard
            key={id}
            id={id}
            entry={entryNamed(viewAdapters, id)}
            checking={checking}
            path={viewPaths[id]}
            testing={target === id}
            onTest={() => void run(id)}
          />
        ))}
      </div>
      <div style={styles.hint}>Install + sign in to each agent CLI before testing.</div>
      {isWindows() && (
        <div style={{ marginTop: 20 }}>
          <WslPanel />
        </div>
      )}
      <CloudModels adapters={viewAdapters} />
    </div>
  );
}
