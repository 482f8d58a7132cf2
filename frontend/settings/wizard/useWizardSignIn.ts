// The sign-in step's state and actions. They live in the wizard, not the step, so that what the
// user typed survives moving to other steps and back.
import { useCallback, useEffect, useRef, useState } from 'react';
import { grantOf, type HandOver, handOver, readSignInTokens, signInService } from '../../shell/account/signIn';
import { asRecord, text } from '../../shell/records/fields';
import { codeLength } from './codeEntry';
import { startGitHubSignIn } from './gitHubSignIn';
import { exchangeRefusalMessage, handOverRefusalMessage, signInTexts } from './signInMessages';

export type SignInMode = 'email' | 'code' | 'done';

export const autoVerifyDelayMs = 50;

export interface WizardSignIn {
  signInBusy: boolean;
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
  activateSignInCode: () => Promise<void>;
  chooseOtherEmail: () => void;
}

export interface SignInEffects {
  refreshAccountStatus: () => Promise<void>;
  goToAgents: () => void;
}

async function jsonOf(response: Response): Promise<{ value: unknown } | null> {
  try {
    return { value: (await response.json()) as unknown };
  } catch {
    return null;
  }
}

/** The message for a hand-over that did not keep the sign-in; `unreachable` is the way's own text. */
function failedHandOverMessage(result: Exclude<HandOver, { kind: 'kept' }>, unreachable: string): string {
  return result.kind === 'refused' ? handOverRefusalMessage(result.status, result.body) : unreachable;
}

export function useWizardSignIn(effects: SignInEffects): WizardSignIn {
  const [signInBusy, setSignInBusy] = useState(false);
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
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      clearTimeout(autoVerify.current);
    };
  }, []);

  const sendEmailCode = useCallback(async () => {
    const email = latest.current.emailDraft.trim();
    if (email === '') return;
    setSignInBusy(true);
    setSignInError(null);
    try {
      const answer = await signInService.requestCode(email);
      if (answer.ok) {
        setSignInMode('code');
        setCodeDigits('');
      } else {
        const body = await jsonOf(answer);
        setSignInError((body && text(asRecord(body.value) ?? {}, 'error')) || signInTexts.sendFailed);
      }
    } catch {
      setSignInError(signInTexts.sendFailed);
    }
    setSignInBusy(false);
  }, []);

  const verifyEmailCode = useCallback(async (given?: string) => {
    const code = given ?? latest.current.codeDigits;
    if (code.length !== codeLength || verifying.current) return;
    verifying.current = true;
    setVerifyingCode(true);
    setSignInError(null);
    try {
      const answer = await signInService.verifyCode(latest.current.emailDraft.trim(), code);
      const body = await jsonOf(answer);
      if (!body) {
        setSignInError(signInTexts.verifyFailed);
      } else {
        const tokens = readSignInTokens(body.value);
        const grant = answer.ok && tokens.ok ? grantOf(tokens) : null;
        if (!grant) {
          setSignInError(tokens.error || signInTexts.invalidCode);
        } else {
          const result = await handOver(grant, false);
          if (result.kind === 'kept') {
            setSignInMode('done');
            void latest.current.effects.refreshAccountStatus();
          } else {
            setSignInError(failedHandOverMessage(result, signInTexts.verifyFailed));
          }
        }
      }
    } catch {
      setSignInError(signInTexts.verifyFailed);
    }
    verifying.current = false;
    setVerifyingCode(false);
  }, []);

  const changeCode = useCallback(
    (code: string, complete: boolean) => {
      setCodeDigits(code);
      clearTimeout(autoVerify.current);
      if (complete) autoVerify.current = setTimeout(() => void verifyEmailCode(code), autoVerifyDelayMs);
    },
    [verifyEmailCode],
  );

  const startGitHub = useCallback(() => {
    setSignInBusy(true);
    setSignInError(null);
    try {
      startGitHubSignIn({
        handedOver: (result) => {
          setSignInBusy(false);
          if (result.kind !== 'kept') {
            setSignInError(failedHandOverMessage(result, signInTexts.gitHubNetwork));
            return;
          }
          // A sign-in finished after the wizard closed needs nothing more from it.
          if (!open.current) return;
          void latest.current.effects.refreshAccountStatus();
          latest.current.effects.goToAgents();
        },
        timedOut: () => setSignInBusy(false),
      });
    } catch {
      setSignInError(signInTexts.openFailed);
      setSignInBusy(false);
    }
  }, []);

  const activateSignInCode = useCallback(async () => {
    const code = latest.current.activationCode.trim();
    if (code === '') return;
    setSignInBusy(true);
    setSignInError(null);
    try {
      const exchange = await signInService.exchangeCode(code);
      if (!exchange.ok) {
        setSignInError(exchangeRefusalMessage(exchange.status, await exchange.text()));
        setSignInBusy(false);
        return;
      }
      const grant = grantOf(readSignInTokens(await exchange.json()));
      if (!grant) {
        setSignInError(signInTexts.noToken);
        setSignInBusy(false);
        return;
      }
      const result = await handOver(grant, true);
      if (result.kind !== 'kept') {
        setSignInError(failedHandOverMessage(result, signInTexts.activationNetwork));
        setSignInBusy(false);
        return;
      }
      setActivationCodeState('');
      setSignInBusy(false);
      void latest.current.effects.refreshAccountStatus();
      latest.current.effects.goToAgents();
    } catch {
      setSignInError(signInTexts.activationNetwork);
      setSignInBusy(false);
    }
  }, []);

  const chooseOtherEmail = useCallback(() => {
    clearTimeout(autoVerify.current);
    setSignInMode('email');
    setCodeDigits('');
    setSignInError(null);
  }, []);

  const setActivationCode = useCallback((value: string) => setActivationCodeState(value.trim()), []);

  return {
    signInBusy,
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
    activateSignInCode,
    chooseOtherEmail,
  };
}
