import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { openExternalUrl } from '../shell/openExternalUrl';
import { configChangedEvent } from '../shell/pageEvents';
import { refreshServerConfig } from '../shell/serverStore';
import { theme } from '../shell/theme';
import { browserAccessAddress } from './applicationSettings';
import { fieldInputStyle } from './fieldStyles';
import { SettingsSwitch } from './SettingsControls';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';
import { responseErrorText, thrownErrorText } from '../shell/errorText';

const savedForMs = 2000;
/** The sidecar refuses shorter ones: anyone who reaches the address may guess. */
export const shortestPassword = 12;

const styles = {
  passwordArea: { margin: '12px 0' },
  title: { fontSize: 13, fontWeight: 500, color: theme.text },
  explanation: { fontSize: 11, color: theme.textDim, marginTop: 2, marginBottom: 8 },
  row: { display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' },
  fieldBox: { position: 'relative', flex: '1 1 auto', maxWidth: 220 },
  field: { ...fieldInputStyle, paddingRight: 52, fontFamily: theme.fontMono },
  show: {
    position: 'absolute',
    right: 6,
    top: '50%',
    transform: 'translateY(-50%)',
    background: 'transparent',
    border: 'none',
    color: theme.textMuted,
    fontSize: 10,
    fontWeight: 600,
    cursor: 'pointer',
  },
  save: {
    padding: '8px 14px',
    border: 'none',
    borderRadius: 8,
    fontSize: 12,
    fontWeight: 600,
    color: theme.bg,
    cursor: 'pointer',
  },
  error: { fontSize: 11, color: theme.error },
  notice: {
    marginTop: 4,
    padding: '10px 12px',
    background: `${theme.warn}14`,
    border: `1px solid ${theme.warn}40`,
    borderRadius: 8,
    fontSize: 11,
    lineHeight: 1.6,
    color: theme.textMuted,
  },
  link: {
    padding: 0,
    background: 'none',
    border: 'none',
    color: theme.accent,
    textDecoration: 'underline',
    fontFamily: theme.fontMono,
    fontSize: 11,
    cursor: 'pointer',
  },
  warning: { marginTop: 6, color: theme.error, fontWeight: 600 },
} satisfies Record<string, CSSProperties>;

/**
 * The password is write-only: typed here, sent once, cleared once the sidecar has taken it. It
 * reads as saved only after a 2xx answer; whether one is held comes from the sidecar's record.
 */
function PasswordArea({ passwordSet }: { passwordSet: boolean }) {
  const [typed, setTyped] = useState('');
  const [visible, setVisible] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const tooShort = [...typed].length < shortestPassword;
  const save = async () => {
    if (tooShort || saving) return;
    setSaving(true);
    setError(null);
    try {
      const response = await apiFetch('/api/config', {
        method: 'PATCH',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ browserAccessPassword: typed }),
      });
      if (!response.ok) {
        setError(await responseErrorText(response, `The password was not saved (HTTP ${response.status}).`));
        return;
      }
      setTyped('');
      // The sidecar's record is read first, so "Saved" never stands beside the warning that no
      // password is set.
      await refreshServerConfig();
      setJustSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setJustSaved(false), savedForMs);
      window.dispatchEvent(new Event(configChangedEvent));
    } catch (failure) {
      setError(thrownErrorText(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div style={styles.passwordArea} data-testid="browser-access-password">
      <div style={styles.title}>Access password</div>
      <div style={styles.explanation}>
        Require a password for browser access, at least {shortestPassword} characters long.
      </div>
      <div style={styles.row}>
        <div style={styles.fieldBox}>
          <input
            type={visible ? 'text' : 'password'}
            aria-label="Access password"
            autoComplete="new-password"
            value={typed}
            placeholder={passwordSet ? '********' : 'No password set'}
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void save();
            }}
            style={justSaved ? { ...styles.field, borderColor: theme.success } : styles.field}
          />
          <button type="button" style={styles.show} onClick={() => setVisible((shown) => !shown)}>
            {visible ? 'HIDE' : 'SHOW'}
          </button>
        </div>
        <button
          type="button"
          disabled={tooShort || saving}
          onClick={() => void save()}
          style={{
            ...styles.save,
            background: justSaved ? theme.success : theme.accent,
            opacity: tooShort && !justSaved ? 0.5 : 1,
            cursor: tooShort ? 'default' : 'pointer',
          }}
        >
          {justSaved ? 'Saved' : 'Save'}
        </button>
        {error !== null && (
          <span role="alert" style={styles.error}>
            {error}
          </span>
        )}
      </div>
    </div>
  );
}

export function BrowserAccessSection() {
  const { configDraft, saveConfig } = useSettingsView();
  const passwordSet = configDraft.browserAccessPasswordSet === true;
  return (
    <>
      <SettingsRow
        title="Enable browser access"
        explanation="Serve the Kestrune UI over HTTPS for browser access. Disabled by default. When enabled, generates a self-signed TLS certificate for localhost."
        control={
          <SettingsSwitch
            on={configDraft.browserAccess}
            onToggle={() => void saveConfig({ browserAccess: !configDraft.browserAccess })}
            testId="toggle-browser-access"
          />
        }
      />
      {configDraft.browserAccess && <PasswordArea passwordSet={passwordSet} />}
      <div style={styles.notice} data-testid="browser-access-notice">
        Browser access is served over HTTPS with a self-signed certificate on port 7843. Your browser will show a
        certificate warning on first visit -- this is expected. Open{' '}
        <button type="button" style={styles.link} onClick={() => openExternalUrl(browserAccessAddress)}>
          {browserAccessAddress}
        </button>{' '}
        after enabling.
        {!passwordSet && <div style={styles.warning}>Warning: no password set.</div>}
      </div>
    </>
  );
}
