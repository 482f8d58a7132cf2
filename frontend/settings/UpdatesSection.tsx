import type { CSSProperties } from 'react';
import { getAppVersion } from '../shell/appVersion';
import { currentBridge } from '../shell/hostBridge';
import { shellRestartCommand } from '../shell/hostContract';
import { theme } from '../shell/theme';
import { autoUpdateShown, updateChannelOf, updateOfferMessage } from './applicationSettings';
import { fieldSelectStyle } from './fieldStyles';
import { SettingsSwitch } from './SettingsControls';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';
import { thrownErrorText } from '../shell/errorText';

const styles = {
  buildBox: {
    display: 'grid',
    gridTemplateColumns: '1fr auto',
    rowGap: 4,
    padding: '10px 12px',
    marginBottom: 6,
    background: `${theme.border}33`,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
  },
  heading: { fontSize: 11, color: theme.textMuted, textTransform: 'uppercase', letterSpacing: '0.05em' },
  value: { fontSize: 13, fontFamily: theme.fontMono, color: theme.text },
  previewTag: { marginLeft: 6, fontSize: 9, fontWeight: 700, color: theme.accent, letterSpacing: '0.06em' },
  checkNow: {
    marginTop: 8,
    padding: '6px 16px',
    background: 'transparent',
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 999,
    fontSize: 12,
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

/** Checks the chosen feed, offers what it has, installs it and asks whether to restart. */
async function checkNow(setting: unknown): Promise<void> {
  const { appUpdates } = await import('../shell/appUpdates');
  const channel = updateChannelOf(setting);
  const update = await appUpdates.checkForUpdate(channel);
  if (!update) {
    window.alert('You are on the latest version.');
    return;
  }
  if (!window.confirm(updateOfferMessage(update, channel))) return;
  try {
    await appUpdates.installUpdate(channel);
  } catch (error) {
    window.alert(`Update failed: ${thrownErrorText(error)}`);
    return;
  }
  if (!window.confirm('Update downloaded. Restart Kestrune now to apply?')) return;
  currentBridge()
    ?.invoke(shellRestartCommand, {})
    .catch(() => undefined);
}

export function UpdatesSection() {
  const { configDraft, saveConfig, viewServer } = useSettingsView();
  const preview = configDraft.updateChannel === 'preview';
  const autoUpdate = autoUpdateShown(configDraft.autoUpdate);
  return (
    <>
      <div style={styles.buildBox} data-testid="build-box">
        <span style={styles.heading}>Current build</span>
        <span style={{ ...styles.heading, textAlign: 'right' }}>Channel</span>
        <span style={styles.value}>
          v{viewServer?.version ?? getAppVersion()}
          {preview && <span style={styles.previewTag}>PREVIEW</span>}
        </span>
        <span style={{ ...styles.value, textAlign: 'right' }}>{preview ? 'Preview' : 'Stable'}</span>
      </div>
      <SettingsRow
        title="Check for updates automatically"
        explanation="Kestrune checks for new versions on startup and every 6 hours."
        control={
          <SettingsSwitch
            on={autoUpdate}
            onToggle={() => void saveConfig({ autoUpdate: configDraft.autoUpdate === false })}
          />
        }
      />
      <SettingsRow
        title="Update channel"
        explanation="Stable receives tested releases. Preview gets early access to new features."
        control={
          <select
            aria-label="Update channel"
            style={fieldSelectStyle}
            value={configDraft.updateChannel ?? 'stable'}
            onChange={(event) => void saveConfig({ updateChannel: event.target.value })}
          >
            <option value="stable">Stable</option>
            <option value="preview">Preview</option>
          </select>
        }
      />
      <button type="button" style={styles.checkNow} onClick={() => void checkNow(configDraft.updateChannel)}>
        Check now
      </button>
    </>
  );
}
