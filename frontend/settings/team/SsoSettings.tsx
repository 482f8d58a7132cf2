import { type CSSProperties, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { useI18n } from '../../shell/i18n';
import { theme } from '../../shell/theme';
import { validGithubOrg } from './teamModel';
import { teamFieldStyle, teamHeadingStyle, teamSwitchStyles } from './teamStyles';

export interface SsoSettingsProps {
  orgId: string;
  githubOrgLogin: string | null;
  ssoRequired: boolean;
  onChanged: () => void;
}

const styles = {
  block: { marginTop: 24 },
  description: { margin: '0 0 8px', fontSize: 11, color: theme.textDim },
  row: { display: 'flex', alignItems: 'center', gap: 10, padding: '8px 0', borderBottom: `1px solid ${theme.border}` },
  text: { flex: 1 },
  label: { fontSize: 12, color: theme.text },
  dim: { fontSize: 11, color: theme.textDim },
  inputs: { display: 'flex', gap: 8, padding: '8px 0' },
  error: { margin: '6px 0 0', fontSize: 11, color: theme.error },
} satisfies Record<string, CSSProperties>;

async function messageOf(response: Response): Promise<string | null> {
  try {
    const body = (await response.json()) as { message?: unknown };
    return typeof body.message === 'string' && body.message ? body.message : null;
  } catch {
    return null;
  }
}

/** Single sign-on through a connected GitHub organisation. */
export function SsoSettings({ orgId, githubOrgLogin, ssoRequired, onChanged }: SsoSettingsProps) {
  const { t } = useI18n();
  const [loginText, setLoginText] = useState('');
  const [idText, setIdText] = useState('');
  const [busy, setBusy] = useState(false);
  const [ssoError, setSsoError] = useState<string | null>(null);
  const connected = Boolean(githubOrgLogin);
  const base = `/api/orgs/${pathSegment(orgId)}`;

  // One request of the block: a refusal shows the sidecar's message or the operation's own text.
  const send = async (path: string, init: { method: string; body?: unknown }, failedKey: string, done?: () => void) => {
    setBusy(true);
    try {
      const response = await apiFetch(path, {
        method: init.method,
        ...(init.body === undefined
          ? {}
          : { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(init.body) }),
      });
      if (response.ok) {
        done?.();
        onChanged();
      } else {
        setSsoError((await messageOf(response)) ?? t(failedKey));
      }
    } catch {
      // No answer: the block stays as it was.
    }
    setBusy(false);
  };

  const connectGithubOrg = () => {
    setSsoError(null);
    const valid = validGithubOrg(loginText, idText);
    if (!valid) {
      setSsoError(t('team.sso.error.invalid_input'));
      return;
    }
    void send(
      `${base}/github`,
      { method: 'POST', body: { github_org_id: valid.id, github_org_login: valid.login } },
      'team.sso.error.connect_failed',
      () => {
        setLoginText('');
        setIdText('');
      },
    );
  };
  const disconnectGithubOrg = () => {
    setSsoError(null);
    void send(`${base}/github`, { method: 'DELETE' }, 'team.sso.error.disconnect_failed');
  };
  const toggleSsoRequired = () => {
    setSsoError(null);
    void send(`${base}/sso`, { method: 'PATCH', body: { sso_required: !ssoRequired } }, 'team.sso.error.toggle_failed');
  };

  const buttonBusy: CSSProperties = busy ? { cursor: 'wait', opacity: 0.6 } : { cursor: 'pointer' };
  const switchDisabled = busy || !connected;
  const { track, knob } = teamSwitchStyles(ssoRequired, switchDisabled);
  return (
    <div style={styles.block}>
      <h4 style={teamHeadingStyle}>{t('team.sso.title')}</h4>
      <p style={styles.description}>{t('team.sso.description')}</p>
      <div style={styles.row}>
        <div style={styles.text}>
          <div style={styles.label}>{t('team.sso.gh_label')}</div>
          <div data-testid="sso-gh-status" style={{ fontSize: 11, color: connected ? theme.text : theme.textDim }}>
            {connected ? githubOrgLogin : t('team.sso.gh_not_connected')}
          </div>
        </div>
        {connected && (
          <button
            type="button"
            data-testid="sso-disconnect-btn"
            disabled={busy}
            onClick={disconnectGithubOrg}
            style={{
              background: 'transparent',
              border: `1px solid ${theme.border}`,
              borderRadius: 6,
              color: theme.textDim,
              fontSize: 12,
              fontWeight: 600,
              padding: '5px 12px',
              ...buttonBusy,
            }}
          >
            {t('team.sso.disconnect')}
          </button>
        )}
      </div>
      {!connected && (
        <div style={styles.inputs}>
          <input
            data-testid="sso-gh-login-input"
            placeholder={t('team.sso.gh_login_placeholder')}
            value={loginText}
            onChange={(event) => setLoginText(event.target.value)}
            style={{ ...teamFieldStyle, flex: 1 }}
          />
          <input
            data-testid="sso-gh-id-input"
            type="number"
            placeholder={t('team.sso.gh_id_placeholder')}
            value={idText}
            onChange={(event) => setIdText(event.target.value)}
            style={{ ...teamFieldStyle, width: 120 }}
          />
          <button
            type="button"
            data-testid="sso-connect-btn"
            disabled={busy}
            onClick={connectGithubOrg}
            style={{
              border: 'none',
              borderRadius: 6,
              background: theme.accent,
              color: theme.bg,
              fontSize: 12,
              fontWeight: 600,
              padding: '6px 14px',
              ...buttonBusy,
            }}
          >
            {t('team.sso.connect')}
          </button>
        </div>
      )}
      <div style={styles.row}>
        <div style={styles.text}>
          <div style={styles.label}>{t('team.sso.require_label')}</div>
          <div style={styles.dim}>{t('team.sso.require_desc')}</div>
        </div>
        <button
          type="button"
          role="switch"
          data-testid="sso-toggle-btn"
          aria-label={t('team.sso.require_label')}
          aria-pressed={ssoRequired}
          aria-checked={ssoRequired}
          disabled={switchDisabled}
          onClick={toggleSsoRequired}
          style={track}
        >
          <span style={knob} />
        </button>
      </div>
      {ssoError && (
        <p style={styles.error} data-testid="sso-error" role="alert">
          {ssoError}
        </p>
      )}
    </div>
  );
}
