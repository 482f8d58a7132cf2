// The account section: signing in through the sign-in service's page or a pasted one-time code,
// and, once signed in, the e-mail, the own provider keys and signing out.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { activateCode } from '../../shell/account/signIn';
import { openExternalUrl } from '../../shell/openExternalUrl';
import { authCompleteEvent } from '../../shell/pageEvents';
import { reloadPage } from '../../shell/pageReload';
import type { AccountStatus } from '../../shell/records/serverRecords';
import { signInServiceOrigin } from '../../shell/serviceOrigins';
import { theme } from '../../shell/theme';
import { refreshAccountStatus } from '../currentOrganisation';
import { fieldInputStyle } from '../fieldStyles';
import { rowButtonStyle } from '../remoteHosts/dialogStyles';
import { errorOfAnswer, postSignOut, signOutFailedText } from './accountModel';
import { ApiKeysPanel } from './ApiKeysPanel';

type Activation = 'idle' | 'loading' | 'success' | 'error';

/** How long "Done" or "Failed" stays on the activation button. */
const activationResultMs = 2000;

const styles = {
  primary: { ...rowButtonStyle, padding: '8px 16px', fontSize: 12, fontWeight: 600, background: theme.accent, border: 'none', color: '#000' },
  rule: { border: 'none', borderTop: `1px solid ${theme.border}`, margin: '18px 0 14px' },
  codeLine: { margin: '0 0 8px', fontSize: 12, color: theme.textMuted },
  codeRow: { display: 'flex', gap: 8 },
  codeField: { ...fieldInputStyle, flex: 1, fontFamily: theme.fontMono },
  activate: { ...rowButtonStyle, padding: '0 16px', border: 'none', fontWeight: 600 },
  email: { margin: '0 0 16px', fontSize: 13 },
  signOut: { ...rowButtonStyle, marginTop: 18, color: theme.error, borderColor: `${theme.error}55` },
  error: { marginTop: 8, fontSize: 11, color: theme.error },
} satisfies Record<string, CSSProperties>;

function activationLook(activation: Activation): { label: string; background: string; color: string } {
  if (activation === 'success') return { label: 'Done', background: theme.success, color: '#fff' };
  if (activation === 'error') return { label: 'Failed', background: theme.error, color: '#fff' };
  return { label: activation === 'loading' ? '...' : 'Activate', background: theme.accent, color: '#000' };
}

function SignedOutView() {
  const [code, setCode] = useState('');
  const [activation, setActivation] = useState<Activation>('idle');
  const resetTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(resetTimer.current), []);

  const activate = async () => {
    setActivation('loading');
    const outcome = await activateCode(code);
    if (outcome.ok) setCode('');
    setActivation(outcome.ok ? 'success' : 'error');
    clearTimeout(resetTimer.current);
    resetTimer.current = setTimeout(() => setActivation('idle'), activationResultMs);
  };

  const look = activationLook(activation);
  return (
    <div>
      <button type="button" style={styles.primary} onClick={() => openExternalUrl(`${signInServiceOrigin}/login`)}>
        Sign In
      </button>
      <hr style={styles.rule} />
      <p style={styles.codeLine}>Have an activation code from the web sign-in?</p>
      <div style={styles.codeRow}>
        <input
          type="text"
          data-testid="account-activation-code"
          placeholder="Paste activation code"
          style={styles.codeField}
          value={code}
          onChange={(event) => setCode(event.target.value.trim())}
        />
        <button
          type="button"
          data-testid="account-activate-btn"
          style={{ ...styles.activate, background: look.background, color: look.color }}
          disabled={code === '' || activation === 'loading'}
          onClick={() => void activate()}
        >
          {look.label}
        </button>
      </div>
    </div>
  );
}

function SignedInView({ email }: { email?: string }) {
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Only a sidecar that forgot the tokens has signed the user out; anything else says so in place.
  const signOut = async () => {
    setSigningOut(true);
    setError(null);
    try {
      const response = await postSignOut();
      if (response.ok) {
        reloadPage();
        return;
      }
      setError((await errorOfAnswer(response)) ?? signOutFailedText);
    } catch {
      setError(signOutFailedText);
    }
    setSigningOut(false);
  };

  return (
    <div>
      {email && <p style={styles.email} data-testid="account-email">{email}</p>}
      <ApiKeysPanel />
      <button type="button" data-testid="account-sign-out" style={styles.signOut} disabled={signingOut} onClick={() => void signOut()}>
        Sign Out
      </button>
      {error && <div style={styles.error} role="alert">{error}</div>}
    </div>
  );
}

export function AccountSection() {
  const [status, setStatus] = useState<AccountStatus | null>(null);

  useEffect(() => {
    let mounted = true;
    const read = () =>
      void refreshAccountStatus().then((account) => {
        if (mounted && account) setStatus(account);
      });
    read();
    window.addEventListener(authCompleteEvent, read);
    return () => {
      mounted = false;
      window.removeEventListener(authCompleteEvent, read);
    };
  }, []);

  return status?.authenticated ? <SignedInView email={status.email} /> : <SignedOutView />;
}
