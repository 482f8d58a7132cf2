import type { CSSProperties, KeyboardEvent, MouseEvent } from 'react';
import { GitHubMark } from '../../../shell/account/GitHubMark';
import { openExternalUrl } from '../../../shell/openExternalUrl';
import type { AccountStatus } from '../../../shell/records/serverRecords';
import { privacyPageUrl, signInServiceOrigin, termsPageUrl } from '../../../shell/serviceOrigins';
import { theme } from '../../../shell/theme';
import { codeLength } from '../codeEntry';
import type { WizardSignIn } from '../useWizardSignIn';
import { PadlockIcon } from '../wizardIcons';
import { enabledLook, wizardStyles } from '../wizardStyles';
import { CodeBoxes } from './CodeBoxes';

export const signInCss = `
@keyframes kestrune-wizard-spin { to { transform: rotate(360deg) } }
`;

const signInServiceHost = new URL(signInServiceOrigin).hostname;

const styles = {
  field: {
    flex: 1,
    minWidth: 0,
    minHeight: 40,
    boxSizing: 'border-box',
    padding: '0 12px',
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    outline: 'none',
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
    fontSize: 13,
  },
  row: { display: 'flex', gap: 8 },
  divider: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    margin: '16px 0',
    fontSize: 10,
    letterSpacing: '0.08em',
    textTransform: 'uppercase',
    color: theme.textDim,
  },
  rule: { flex: 1, height: 1, background: theme.border },
  gitHub: { border: 'none', background: '#24292e', color: '#ffffff' },
  note: { margin: '8px 0 0', fontSize: 11, lineHeight: 1.5, color: theme.textMuted, textAlign: 'center' },
  codeBox: {
    marginTop: 16,
    padding: 12,
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
  },
  hint: { margin: '0 0 8px', fontSize: 11, lineHeight: 1.5, color: theme.textMuted },
  terms: { margin: '16px 0 0', fontSize: 11, lineHeight: 1.5, color: theme.textMuted, textAlign: 'center' },
  link: { color: theme.textMuted, textDecoration: 'underline', cursor: 'pointer' },
  error: { margin: '12px 0 0', fontSize: 11, lineHeight: 1.5, color: theme.error, textAlign: 'center' },
  sentNote: {
    margin: '20px 0 0',
    padding: '10px 12px',
    borderRadius: 10,
    background: `${theme.accent}10`,
    border: `1px solid ${theme.accent}25`,
    fontSize: 12,
    color: theme.textMuted,
    textAlign: 'center',
    overflowWrap: 'anywhere',
  },
  spinner: {
    width: 14,
    height: 14,
    boxSizing: 'border-box',
    borderRadius: '50%',
    border: '2px solid #ffffff40',
    borderTopColor: '#ffffff',
    animation: 'kestrune-wizard-spin 0.7s linear infinite',
  },
} satisfies Record<string, CSSProperties>;

const onEnter = (run: () => void) => (event: KeyboardEvent<HTMLInputElement>) => {
  if (event.key === 'Enter') run();
};

const openPage = (url: string) => (event: MouseEvent<HTMLAnchorElement>) => {
  event.preventDefault();
  openExternalUrl(url);
};

export interface SignInStepProps {
  signIn: WizardSignIn;
  signedIn: boolean;
  account: AccountStatus | null;
  nameDraft: string;
  onBack: () => void;
  onSkip: () => void;
  /** "Continue" of the signed-in form. */
  onContinue: () => void;
}

function SignedIn({ account, nameDraft }: { account: AccountStatus | null; nameDraft: string }) {
  return (
    <div style={{ textAlign: 'center' }} data-testid="wizard-signed-in">
      <h2 style={wizardStyles.heading}>Signed in</h2>
      <p style={wizardStyles.subtitle}>Welcome back{nameDraft !== '' ? `, ${nameDraft}` : ''}.</p>
      <div
        data-testid="wizard-account-pill"
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 8,
          marginTop: 16,
          padding: '6px 14px',
          borderRadius: 999,
          border: `1px solid ${theme.success}40`,
          background: `${theme.success}10`,
        }}
      >
        <span
          style={{ width: 8, height: 8, borderRadius: '50%', background: theme.success, boxShadow: `0 0 8px ${theme.success}90` }}
        />
        {account?.email ? <span style={{ fontSize: 11, color: theme.textMuted }}>{account.email}</span> : null}
      </div>
    </div>
  );
}

function EmailForm({ signIn }: { signIn: WizardSignIn }) {
  const canSend = !signIn.sendingCode && signIn.emailDraft.trim() !== '';
  const canActivate = !signIn.activating && signIn.activationCode !== '';
  return (
    <>
      <div style={{ ...styles.row, marginTop: 20 }}>
        <input
          data-testid="wizard-email-input"
          type="email"
          placeholder="you@example.com"
          autoComplete="email"
          autoFocus
          style={styles.field}
          value={signIn.emailDraft}
          onChange={(event) => signIn.setEmailDraft(event.target.value)}
          onKeyDown={onEnter(() => void signIn.sendEmailCode())}
        />
        <button
          type="button"
          data-testid="wizard-send-code-btn"
          style={enabledLook({ ...wizardStyles.primary, flexShrink: 0, fontSize: 13 }, canSend)}
          disabled={!canSend}
          onClick={() => void signIn.sendEmailCode()}
        >
          {signIn.sendingCode ? 'Sending...' : 'Send code'}
        </button>
      </div>
      <div style={styles.divider}>
        <span style={styles.rule} />
        or
        <span style={styles.rule} />
      </div>
      <button
        type="button"
        data-testid="wizard-github-btn"
        style={enabledLook({ ...wizardStyles.primary, ...wizardStyles.wide, ...styles.gitHub }, !signIn.waitingForGitHub)}
        disabled={signIn.waitingForGitHub}
        onClick={signIn.startGitHub}
      >
        {signIn.waitingForGitHub ? (
          <>
            <span style={styles.spinner} />
            Waiting for browser sign-in…
          </>
        ) : (
          <>
            <GitHubMark />
            Continue with GitHub
          </>
        )}
      </button>
      {signIn.waitingForGitHub ? (
        <p style={styles.note}>
          Complete the sign-in in your browser. We'll detect it automatically — usually within a few seconds.
        </p>
      ) : null}
      <div style={styles.codeBox}>
        <p style={styles.hint}>
          After signing in at {signInServiceHost} you'll see an activation code. Paste it here:
        </p>
        <div style={styles.row}>
          <input
            data-testid="wizard-activation-code"
            placeholder="Paste activation code"
            autoComplete="off"
            spellCheck={false}
            style={{ ...styles.field, fontFamily: theme.fontMono, fontSize: 12 }}
            value={signIn.activationCode}
            onChange={(event) => signIn.setActivationCode(event.target.value)}
            onKeyDown={onEnter(() => void signIn.activateSignInCode())}
          />
          <button
            type="button"
            data-testid="wizard-activate-btn"
            style={enabledLook({ ...wizardStyles.primary, flexShrink: 0, fontSize: 13 }, canActivate)}
            disabled={!canActivate}
            onClick={() => void signIn.activateSignInCode()}
          >
            Activate
          </button>
        </div>
      </div>
      <p style={styles.terms} data-testid="signin-terms-text">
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
  );
}

function CodeForm({ signIn }: { signIn: WizardSignIn }) {
  const canVerify = !signIn.verifyingCode && signIn.codeDigits.length === codeLength;
  return (
    <>
      <p style={styles.sentNote}>
        We sent a 6-digit code to <strong style={{ color: theme.text }}>{signIn.emailDraft}</strong>
      </p>
      <CodeBoxes code={signIn.codeDigits} onChange={signIn.changeCode} onEnter={() => void signIn.verifyEmailCode()} />
      <button
        type="button"
        data-testid="wizard-verify-code-btn"
        style={enabledLook({ ...wizardStyles.primary, ...wizardStyles.wide, marginTop: 20 }, canVerify)}
        disabled={!canVerify}
        onClick={() => void signIn.verifyEmailCode()}
      >
        {signIn.verifyingCode ? 'Verifying...' : 'Verify'}
      </button>
      <div style={{ textAlign: 'center', marginTop: 12 }}>
        <button type="button" style={wizardStyles.textButton} onClick={signIn.chooseOtherEmail}>
          Use a different email
        </button>
      </div>
    </>
  );
}

export function SignInStep({ signIn, signedIn, account, nameDraft, onBack, onSkip, onContinue }: SignInStepProps) {
  return (
    <div>
      <div style={wizardStyles.iconTile}>
        <PadlockIcon />
      </div>
      {signedIn ? (
        <>
          <SignedIn account={account} nameDraft={nameDraft} />
          <div style={wizardStyles.buttonRow}>
            <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.backButton }} onClick={onBack}>
              Back
            </button>
            <button
              type="button"
              data-testid="wizard-signed-in-continue"
              style={{ ...wizardStyles.primary, ...wizardStyles.forwardButton }}
              onClick={onContinue}
            >
              Continue
            </button>
          </div>
        </>
      ) : (
        <>
          <h2 style={wizardStyles.heading}>Sign in</h2>
          <p style={wizardStyles.subtitle}>Sign in for cloud models, team features, and sync.</p>
          {signIn.signInMode === 'email' ? <EmailForm signIn={signIn} /> : null}
          {signIn.signInMode === 'code' ? <CodeForm signIn={signIn} /> : null}
          {signIn.signInError ? (
            <p style={styles.error} role="alert" data-testid="wizard-signin-error">
              {signIn.signInError}
            </p>
          ) : null}
          <div style={wizardStyles.buttonRow}>
            <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.backButton }} onClick={onBack}>
              Back
            </button>
            <button
              type="button"
              data-testid="wizard-signin-skip"
              style={{ ...wizardStyles.secondary, ...wizardStyles.forwardButton }}
              onClick={onSkip}
            >
              Skip for now
            </button>
          </div>
        </>
      )}
    </div>
  );
}
