// The sign-in step's state and actions. They live in the wizard, not the step, so that what the
// user typed survives moving to other steps and back.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  activateCode,
  type HandOver,
  requestEmailCode,
  startGitHubSignIn,
  verifyEmailCode as verifyCode,
} from '../../shell/account/signIn';
import { codeLength } from './codeEntry';
import { gitHubPollIntervalMs, gitHubSignInNonce } from './gitHubSignIn';
import { handOverRefusalMessage, signInTexts, wizardCodeSignInTexts } from './signInMessages';

export type SignInMode = 'email' | 'code' | 'done';

export const autoVerifyDelayMs = 50;

export interface WizardSignIn {
  /** Each way of signing in is busy on its own, so one way's wait never shows on another's button. */
  sendingCode: boolean;
  waitingForGitHub: boolean;
  activating: boolean;
  signInError: string | null;
  emailDraft: string;
  signInMode: SignInMode;
  codeDigits: string;
  verifyingCode: boolean;
  activationCode: string;
  setEmailDraft: (email: string) => void;
  setActivationCode: (code: string) => void;
  /** A new code from the boxes; a whole one is verified 50 ms later. */
  changeCode: (code: string, complete: boolean) => void;
  sendEmailCode: () => Promise<void>;
  verifyEmailCode: (code?: string) => Promise<void>;
  startGitHub: () => void;
  /** Ends a GitHub wait: the user left the sign-in (skipped it or closed the wizard). */
  stopGitHub: () => void;
  activateSignInCode: () => Promise<void>;
  chooseOtherEmail: () => void;
}

export interface SignInEffects {
  refreshAccountStatus: () => Promise<void>;
  goToAgents: () => void;
}

/** The message for a hand-over that did not keep the sign-in; `unreachable` is the way's own text. */
function failedHandOverMessage(result: Exclude<HandOver, { kind: 'kept' }>, unreachable: string): string {
  return result.kind === 'refused' ? handOverRefusalMessage(result.status, result.body) : unreachable;
}

export function useWizardSignIn(effects: SignInEffects): WizardSignIn {
  const [sendingCode, setSendingCode] = useState(false);
  const [waitingForGitHub, setWaitingForGitHub] = useState(false);
  const [activating, setActivating] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [emailDraft, setEmailDraft] = useState('');
  const [signInMode, setSignInMode] = useState<SignInMode>('email');
  const [codeDigits, setCodeDigits] = useState('');
  const [verifyingCode, setVerifyingCode] = useState(false);
  const [activationCode, setActivationCodeState] = useState('');

  // The latest of what the actions read, for actions started between two drawings.
  const latest = useRef({ emailDraft, codeDigits, activationCode, effects });
  latest.current = { emailDraft, codeDigits, activationCode, effects };
  // A verification in flight: the automatic one and Enter must not spend the code twice.
  const verifying = useRef(false);
  const open = useRef(true);
  const autoVerify = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const stopPolling = useRef<(() => void) | null>(null);

  const stopGitHub = useCallback(() => {
    stopPolling.current?.();
    stopPolling.current = null;
    setWaitingForGitHub(false);
  }, []);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      clearTimeout(autoVerify.current);
      stopPolling.current?.();
      stopPolling.current = null;
    };
  }, []);

  const sendEmailCode = useCallback(async () => {
    const email = latest.current.emailDraft.trim();
    if (email === '') return;
    setSendingCode(true);
    setSignInError(null);
    const outcome = await requestEmailCode(email, wizardCodeSignInTexts);
    if (outcome.ok) {
      setSignInMode('code');
      setCodeDigits('');
    } else {
      setSignInError(outcome.error);
    }
    setSendingCode(false);
  }, []);

  const verifyEmailCode = useCallback(async (given?: string) => {
    const code = given ?? latest.current.codeDigits;
    if (code.length !== codeLength || verifying.current) return;
    verifying.current = true;
    setVerifyingCode(true);
    setSignInError(null);
    const outcome = await verifyCode(latest.current.emailDraft.trim(), code, wizardCodeSignInTexts);
    if (outcome.ok) {
      setSignInMode('done');
      stopGitHub();
      void latest.current.effects.refreshAccountStatus();
    } else {
      setSignInError(outcome.error);
    }
    verifying.current = false;
    setVerifyingCode(false);
  }, [stopGitHub]);

  const changeCode = useCallback(
    (code: string, complete: boolean) => {
      setCodeDigits(code);
      clearTimeout(autoVerify.current);
      if (complete) autoVerify.current = setTimeout(() => void verifyEmailCode(code), autoVerifyDelayMs);
    },
    [verifyEmailCode],
  );

  const startGitHub = useCallback(() => {
    stopPolling.current?.();
    setWaitingForGitHub(true);
    setSignInError(null);
    const ended = () => {
      stopPolling.current = null;
      setWaitingForGitHub(false);
    };
    try {
      stopPolling.current = startGitHubSignIn(
        {
          handedOver: (result) => {
            // A sign-in finished after the wizard closed needs nothing more from it.
            if (!open.current) return;
            ended();
            if (result.kind !== 'kept') {
              setSignInError(failedHandOverMessage(result, signInTexts.gitHubNetwork));
              return;
            }
            void latest.current.effects.refreshAccountStatus();
            latest.current.effects.goToAgents();
          },
          timedOut: ended,
          unreachable: () => {
            ended();
            setSignInError(signInTexts.serviceUnreachable);
          },
        },
        gitHubSignInNonce(),
        gitHubPollIntervalMs,
      );
    } catch {
      setSignInError(signInTexts.openFailed);
      ended();
    }
  }, []);

  const activateSignInCode = useCallback(async () => {
    const code = latest.current.activationCode.trim();
    if (code === '') return;
    setActivating(true);
    setSignInError(null);
    const outcome = await activateCode(code, wizardCodeSignInTexts);
    setActivating(false);
    if (!outcome.ok) {
      setSignInError(outcome.error);
      return;
    }
    setActivationCodeState('');
    stopGitHub();
    void latest.current.effects.refreshAccountStatus();
    latest.current.effects.goToAgents();
  }, [stopGitHub]);

  const chooseOtherEmail = useCallback(() => {
    clearTimeout(autoVerify.current);
    setSignInMode('email');
    setCodeDigits('');
    setSignInError(null);
  }, []);

  const setActivationCode = useCallback((value: string) => setActivationCodeState(value.trim()), []);

  return {
    sendingCode,
    waitingForGitHub,
    activating,
    signInError,
    emailDraft,
    signInMode,
    codeDigits,
    verifyingCode,
    activationCode,
    setEmailDraft,
    setActivationCode,
    changeCode,
    sendEmailCode,
    verifyEmailCode,
    startGitHub,
    stopGitHub,
    activateSignInCode,
    chooseOtherEmail,
  };
}
