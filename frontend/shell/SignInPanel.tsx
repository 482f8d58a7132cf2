import { type CSSProperties, type KeyboardEvent, type MouseEvent, useEffect, useRef, useState } from 'react';
import { GitHubMark } from './account/GitHubMark';
import { SettingsDocsRow } from './account/SettingsDocsRow';
import { activateCode, requestEmailCode, startGitHubSignIn, verifyEmailCode } from './account/signIn';
import { openExternalUrl } from './openExternalUrl';
import { docsPageUrl, privacyPageUrl, signInServiceOrigin, termsPageUrl } from './serviceOrigins';
import { takeSettingsScrollTarget } from './settingsScrollTarget';
import { theme } from './theme';

export interface SignInPanelProps {
  /** Navigation to a view id. */
  onSelect: (view: string) => void;
  /** The panel is done; the card around it closes. */
  onClose: () => void;
}

type Step = 'menu' | 'email' | 'code';

const codeLength = 6;
const autoVerifyDelayMs = 50;
const signInServiceHost = new URL(signInServiceOrigin).hostname;

const styles = {
  root: { display: 'flex', flexDirection: 'column', gap: 12, fontFamily: theme.fontSans, color: theme.text },
  intro: { margin: 0, fontSize: 12, lineHeight: 1.5, color: theme.textMuted },
  wide: {
    width: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 8,
    padding: '10px 0',
    borderRadius: 8,
    fontFamily: theme.fontSans,
    fontSize: 13,
    fontWeight: 600,
    cursor: 'pointer',
  },
  codeBox: {
    display: 'flex',
    flexDirection: 'column',
    gap: 8,
    padding: 12,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
  },
  codeBoxLabel: { fontSize: 11, color: theme.textMuted },
  fieldRow: { display: 'flex', gap: 8 },
  field: {
    flex: 1,
    minWidth: 0,
    padding: '8px 10px',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
    fontSize: 13,
  },
  action: {
    flexShrink: 0,
    minWidth: 72,
    padding: '0 14px',
    border: 'none',
    borderRadius: 6,
    background: theme.accent,
    color: '#000000',
    fontFamily: theme.fontSans,
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
  },
  plain: {
    alignSelf: 'flex-start',
    padding: 0,
    border: 'none',
    background: 'transparent',
    color: theme.textMuted,
    fontFamily: theme.fontSans,
    fontSize: 12,
    cursor: 'pointer',
  },
  codeIntro: { margin: 0, fontSize: 13, color: theme.textMuted, overflowWrap: 'anywhere' },
  terms: { margin: 0, fontSize: 11, lineHeight: 1.5, color: theme.textMuted, textAlign: 'center' },
  link: { color: theme.textMuted, textDecoration: 'underline', cursor: 'pointer' },
  error: { margin: 0, fontSize: 12, color: theme.error },
  divider: { height: 1, margin: '4px 0 0', background: theme.border },
} satisfies Record<string, CSSProperties>;

const codeFieldStyle: CSSProperties = {
  ...styles.field,
  fontFamily: theme.fontMono,
  fontSize: 22,
  fontWeight: 700,
  letterSpacing: '0.4em',
  // The spacing follows every digit, the last one too; the indent balances it.
  textIndent: '0.4em',
  textAlign: 'center',
};

function enabledLook(style: CSSProperties, enabled: boolean): CSSProperties {
  return enabled ? style : { ...style, opacity: 0.5, cursor: 'default' };
}

function onEnter(enabled: boolean, run: () => void) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && enabled) run();
  };
}

/** The sign-in card's content: e-mail code, GitHub in the system browser, or a pasted activation code. */
export function SignInPanel({ onSelect, onClose }: SignInPanelProps) {
  const [step, setStep] = useState<Step>('menu');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [activation, setActivation] = useState('');
  const [sending, setSending] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [activating, setActivating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The flags as of now, for requests started between two drawings (the automatic verification).
  const inFlight = useRef({ sending: false, verifying: false, activating: false });
  const autoVerify = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(autoVerify.current), []);

  const trimmedEmail = email.trim();
  const canSend = trimmedEmail !== '' && !sending;
  const canVerify = code.length === codeLength && !verifying;
  const canActivate = activation !== '' && !activating;

  const sendCode = async () => {
    if (trimmedEmail === '' || inFlight.current.sending) return;
    inFlight.current.sending = true;
    setSending(true);
    setError(null);
    const outcome = await requestEmailCode(trimmedEmail);
    // A code that was sent after the user went back still moves the panel on to the code.
    if (outcome.ok) setStep('code');
    else setError(outcome.error);
    inFlight.current.sending = false;
    setSending(false);
  };

  const verify = async (digits: string) => {
    if (digits.length !== codeLength || inFlight.current.verifying) return;
    inFlight.current.verifying = true;
    setVerifying(true);
    setError(null);
    const outcome = await verifyEmailCode(trimmedEmail, digits);
    inFlight.current.verifying = false;
    setVerifying(false);
    if (outcome.ok) onClose();
    else setError(outcome.error);
  };

  const changeCode = (typed: string) => {
    // The field holds six characters; the blanks and other non-digits among them are dropped after.
    const digits = typed.slice(0, codeLength).replace(/\D/g, '');
    setCode(digits);
    clearTimeout(autoVerify.current);
    if (digits.length === codeLength) autoVerify.current = setTimeout(() => void verify(digits), autoVerifyDelayMs);
  };

  const activate = async () => {
    if (activation === '' || inFlight.current.activating) return;
    inFlight.current.activating = true;
    setActivating(true);
    setError(null);
    const outcome = await activateCode(activation);
    inFlight.current.activating = false;
    setActivating(false);
    if (outcome.ok) {
      setActivation('');
      onClose();
    } else {
      setError(outcome.error);
    }
  };

  const signInWithGitHub = () => {
    startGitHubSignIn();
    onClose();
  };

  const openSettings = () => {
    // The settings open at their top, not at a section some earlier request left behind.
    takeSettingsScrollTarget();
    onSelect('settings');
    onClose();
  };

  const openDocs = () => {
    openExternalUrl(docsPageUrl);
    onClose();
  };

  const openPage = (url: string) => (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternalUrl(url);
  };

  const errorLine = (testId: string) =>
    error ? (
      <p style={styles.error} role="alert" data-testid={testId}>
        {error}
      </p>
    ) : null;

  return (
    <div style={styles.root} data-testid="sign-in-panel">
      <p style={styles.intro}>Sign in to sync your projects and settings across devices.</p>

      {step === 'menu' ? (
        <>
          <button
            type="button"
            data-testid="sidebar-email-signin"
            style={{ ...styles.wide, border: 'none', background: theme.accent, color: '#000000' }}
            onClick={() => setStep('email')}
          >
            Continue with Email
          </button>
          <button
            type="button"
            data-testid="sidebar-github-signin"
            style={{ ...styles.wide, border: '1px solid #3d444d', background: '#24292f', color: '#ffffff' }}
            onClick={signInWithGitHub}
          >
            <GitHubMark />
            Continue with GitHub
          </button>
          <div style={styles.codeBox}>
            <span style={styles.codeBoxLabel}>Have a code from {signInServiceHost}? Paste it:</span>
            <div style={styles.fieldRow}>
              <input
                data-testid="sidebar-activation-code"
                style={{ ...styles.field, fontFamily: theme.fontMono, fontSize: 12 }}
                placeholder="Activation code"
                autoComplete="off"
                spellCheck={false}
                value={activation}
                onChange={(event) => setActivation(event.target.value.trim())}
                onKeyDown={onEnter(canActivate, () => void activate())}
              />
              <button
                type="button"
                data-testid="sidebar-activate-code"
                style={enabledLook(styles.action, canActivate)}
                disabled={!canActivate}
                onClick={() => void activate()}
              >
                {activating ? '...' : 'Activate'}
              </button>
            </div>
            {errorLine('signin-activation-error')}
          </div>
          <p style={styles.terms} data-testid="sidebar-signin-terms-text">
            By signing in, you agree to Halvery Verirovuz Inc.{' '}
            <a href={termsPageUrl} style={styles.link} onClick={openPage(termsPageUrl)}>
              Terms of Service
            </a>{' '}
            and{' '}
            <a href={privacyPageUrl} style={styles.link} onClick={openPage(privacyPageUrl)}>
              Privacy Policy
            </a>
            .
          </p>
        </>
      ) : null}

      {step === 'email' ? (
        <>
          <div style={styles.fieldRow}>
            <input
              data-testid="sidebar-email-input"
              type="email"
              style={styles.field}
              placeholder="you@example.com"
              autoComplete="email"
              // The step opens on a click in the card; the field is where the user goes next.
              autoFocus
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              onKeyDown={onEnter(canSend, () => void sendCode())}
            />
            <button
              type="button"
              data-testid="sidebar-send-code"
              style={enabledLook(styles.action, canSend)}
              disabled={!canSend}
              onClick={() => void sendCode()}
            >
              {sending ? '...' : 'Send'}
            </button>
          </div>
          <button type="button" style={styles.plain} onClick={() => setStep('menu')}>
            Back
          </button>
        </>
      ) : null}

      {step === 'code' ? (
        <>
          <p style={styles.codeIntro}>
            Enter the 6-digit code sent to <span style={{ color: theme.text }}>{trimmedEmail}</span>
          </p>
          <div style={styles.fieldRow}>
            <input
              data-testid="sidebar-code-input"
              style={codeFieldStyle}
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={codeLength}
              placeholder="000000"
              autoFocus
              value={code}
              onChange={(event) => changeCode(event.target.value)}
              onKeyDown={onEnter(canVerify, () => void verify(code))}
            />
            <button
              type="button"
              data-testid="sidebar-verify-code"
              style={enabledLook(styles.action, canVerify)}
              disabled={!canVerify}
              onClick={() => void verify(code)}
            >
              {verifying ? '...' : 'Verify'}
            </button>
          </div>
          <button
            type="button"
            style={styles.plain}
            onClick={() => {
              clearTimeout(autoVerify.current);
              setCode('');
              setError(null);
              setStep('email');
            }}
          >
            Use a different email
          </button>
        </>
      ) : null}

      {errorLine('signin-error')}

      {step === 'menu' ? (
        <>
          <div style={styles.divider} />
          <SettingsDocsRow
            onSettings={openSettings}
            onDocs={openDocs}
            settingsTestId="signin-settings-btn"
            docsTestId="signin-docs-btn"
          />
        </>
      ) : null}
    </div>
  );
}
