// The bar above the page that offers an update the host found: its notes, installing it, and the
// restart that applies it.
import { type CSSProperties, Suspense, useCallback, useEffect, useState } from 'react';
import { apiFetch } from './apiFetch';
import { appUpdates, type UpdateChannel, type UpdateInfo } from './appUpdates';
import { getUpdateChannel } from './appVersion';
import { accentButtonStyle, quietButtonStyle } from './ui/buttonStyles';
import { currentBridge } from './hostBridge';
import { shellRestartCommand } from './hostContract';
import { ChangelogModal, WhatsNewModal } from './lazyModules';
import { asRecord } from './records/fields';
import { autoUpdateOn, type ServerConfig, updateChannelOf } from './records/serverRecords';
import { theme } from './theme';

const firstCheckMs = 5000;
const checkEveryMs = 6 * 60 * 60 * 1000;

const emptyFailureText = 'Update failed. See Settings → Updates → Check now for details.';

const styles = {
  banner: {
    display: 'flex',
    flexDirection: 'column',
    gap: 4,
    flexShrink: 0,
    padding: '7px 16px',
    background: `${theme.accent}12`,
    borderBottom: `1px solid ${theme.accent}33`,
    fontFamily: theme.fontSans,
  },
  row: { display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 10 },
  message: { fontSize: 12, color: theme.text },
  noteButton: { ...quietButtonStyle, fontSize: 11, padding: '2px 4px' },
  actions: { display: 'flex', alignItems: 'center', gap: 8, marginLeft: 'auto' },
  action: { ...accentButtonStyle, padding: '4px 12px' },
  later: { ...quietButtonStyle, padding: '4px 8px' },
  downloading: { fontSize: 12, color: theme.textMuted },
  error: { fontSize: 12, color: theme.error, whiteSpace: 'pre-wrap' },
} satisfies Record<string, CSSProperties>;

type Phase = 'available' | 'downloading' | 'ready';

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return '';
}

function restartApplication(): void {
  currentBridge()
    ?.invoke(shellRestartCommand, {})
    .catch(() => {});
}

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [phase, setPhase] = useState<Phase>('available');
  const [dismissed, setDismissed] = useState(false);
  const [whatsNewOpen, setWhatsNewOpen] = useState(false);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [channel, setChannel] = useState<UpdateChannel>(getUpdateChannel);
  // Users who switched automatic update checks off in the settings get none; until the settings
  // have come (or when they cannot be read) the switch may be off, so no check runs.
  const [automaticChecks, setAutomaticChecks] = useState(false);

  useEffect(() => {
    let mounted = true;
    apiFetch('/api/config')
      .then(async (response) => {
        if (!response.ok) return;
        const config = asRecord(await response.json()) as ServerConfig | null;
        if (!mounted || !config) return;
        setChannel(updateChannelOf(config));
        setAutomaticChecks(autoUpdateOn(config));
      })
      .catch(() => {});
    return () => {
      mounted = false;
    };
  }, []);

  // Started again whenever the channel changes, so the first check of a new channel comes 5 s
  // after the change.
  useEffect(() => {
    if (!automaticChecks) return;
    let current = true;
    const check = () => {
      void appUpdates.checkForUpdate(channel).then((found) => {
        if (current && found) setUpdate(found);
      });
    };
    const first = setTimeout(check, firstCheckMs);
    const every = setInterval(check, checkEveryMs);
    return () => {
      current = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, [channel, automaticChecks]);

  const install = async () => {
    setPhase('downloading');
    setInstallError(null);
    try {
      await appUpdates.installUpdate(channel);
      setPhase('ready');
    } catch (failure) {
      const message = failureText(failure);
      console.error('[updater] install_update failed:', message);
      setInstallError(message || emptyFailureText);
      setPhase('available');
    }
  };

  const closeWhatsNew = useCallback(() => setWhatsNewOpen(false), []);
  const closeChangelog = useCallback(() => setChangelogOpen(false), []);

  if (!update || dismissed) return null;
  const preview = channel === 'preview';
  return (
    <div style={styles.banner} data-testid="update-banner">
      <div style={styles.row}>
        <span style={styles.message}>
          Kestrune v{update.version} is available{preview ? ' (preview)' : ''}
        </span>
        <button
          type="button"
          style={styles.noteButton}
          data-testid="whats-new-trigger"
          onClick={() => setWhatsNewOpen(true)}
        >
          What’s new
        </button>
        <button
          type="button"
          style={styles.noteButton}
          data-testid="view-changelog-trigger"
          data-changelog-anchor={preview ? 'changelog#preview' : 'changelog'}
          onClick={() => setChangelogOpen(true)}
        >
          View changelog
        </button>
        <div style={styles.actions}>
          {phase === 'available' ? (
            <>
              <button type="button" style={styles.action} onClick={() => void install()}>
                Update now
              </button>
              <button type="button" style={styles.later} onClick={() => setDismissed(true)}>
                Later
              </button>
            </>
          ) : null}
          {phase === 'downloading' ? <span style={styles.downloading}>Downloading…</span> : null}
          {phase === 'ready' ? (
            <button type="button" style={styles.action} onClick={restartApplication}>
              Restart to apply
            </button>
          ) : null}
        </div>
      </div>
      {installError ? <div style={styles.error}>{installError}</div> : null}
      <Suspense fallback={null}>
        <WhatsNewModal
          open={whatsNewOpen}
          version={update.version}
          notes={update.body?.trim() ?? ''}
          channel={channel}
          onClose={closeWhatsNew}
        />
        <ChangelogModal open={changelogOpen} initialChannel={channel} onClose={closeChangelog} />
      </Suspense>
    </div>
  );
}
