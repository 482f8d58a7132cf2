// The first-run set-up wizard: terms, language, welcome, name, sign-in, the agent check and a short
// tour, shown by the shell in place of its layout until `onComplete`.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isSupportedLocale } from '../shell/i18n/locales';
import { authCompleteEvent } from '../shell/pageEvents';
import type { AccountStatus } from '../shell/records/serverRecords';
import { fetchAccountStatus, pollAccountStatus } from './wizard/accountStatus';
import { agentsCss, AgentsStep } from './wizard/steps/AgentsStep';
import { LanguageStep } from './wizard/steps/LanguageStep';
import { NameStep } from './wizard/steps/NameStep';
import { signInCss, SignInStep } from './wizard/steps/SignInStep';
import { TermsStep } from './wizard/steps/TermsStep';
import { tourCss, TourStep } from './wizard/steps/TourStep';
import { WelcomeStep } from './wizard/steps/WelcomeStep';
import { useAdapterScan } from './wizard/useAdapterScan';
import { polledName, refreshedName, submitName } from './wizard/userName';
import { useWizardSignIn } from './wizard/useWizardSignIn';
import { ProgressDots, WizardLayer, WizardStepFrame } from './wizard/WizardFrame';
import { wizardLogoCss } from './wizard/WizardLogo';
import { type WizardStep, wizardSteps } from './wizard/wizardModel';
import { acceptTerms, storedLocale, storedUserName, storeLocale, storeUserName, termsAccepted } from './wizard/wizardStorage';
import { wizardFieldCss } from './wizard/wizardStyles';

export interface SetupWizardProps {
  onComplete: () => void;
}

const wizardCss = wizardFieldCss + wizardLogoCss + tourCss + signInCss + agentsCss;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export default function SetupWizard({ onComplete }: SetupWizardProps) {
  const [currentStep, setCurrentStep] = useState<WizardStep>(() => (termsAccepted() ? 'language' : 'terms'));
  const [nameDraft, setNameDraft] = useState('');
  const [chosenLanguage, setChosenLanguage] = useState(() => {
    const stored = storedLocale();
    return isSupportedLocale(stored) ? stored : 'en';
  });
  const [accountStatus, setAccountStatus] = useState<AccountStatus | null>(null);
  const signedIn = accountStatus?.authenticated === true;

  const scan = useAdapterScan(currentStep === 'agents');
  const { enterAgents } = scan;
  const goTo = useCallback(
    (step: WizardStep) => {
      setCurrentStep(step);
      if (step === 'agents') enterAgents();
    },
    [enterAgents],
  );

  const latestName = useRef(nameDraft);
  latestName.current = nameDraft;
  const refreshAccountStatus = useCallback(async () => {
    const status = await fetchAccountStatus();
    if (!status) return;
    setAccountStatus(status);
    const name = refreshedName(status, latestName.current, storedUserName());
    if (name === undefined) return;
    latestName.current = name;
    setNameDraft(name);
    storeUserName(name);
  }, []);

  const signIn = useWizardSignIn({ refreshAccountStatus, goToAgents: () => goTo('agents') });

  // At mount: the account poll and the sign-in listener, both ended when the wizard closes.
  useEffect(() => {
    let closed = false;
    void pollAccountStatus(() => closed, pause).then((status) => {
      if (closed || !status) return;
      setAccountStatus(status);
      const name = polledName(status, storedUserName());
      if (name !== undefined) setNameDraft(name);
    });
    const onAuthComplete = () => void refreshAccountStatus();
    window.addEventListener(authCompleteEvent, onAuthComplete);
    return () => {
      closed = true;
      window.removeEventListener(authCompleteEvent, onAuthComplete);
    };
  }, [refreshAccountStatus]);

  const continueSignedIn = async () => {
    const status = await fetchAccountStatus();
    if (status?.authenticated) setAccountStatus(status);
    goTo('agents');
  };

  const step = (() => {
    switch (currentStep) {
      case 'terms':
        return (
          <TermsStep
            onAgree={() => {
              acceptTerms();
              goTo('language');
            }}
          />
        );
      case 'language':
        return (
          <LanguageStep
            chosen={chosenLanguage}
            onChoose={(code) => {
              setChosenLanguage(code);
              storeLocale(code);
            }}
            onContinue={() => goTo('welcome')}
          />
        );
      case 'welcome':
        return <WelcomeStep onStart={() => goTo('name')} onBack={() => goTo('language')} onSkip={onComplete} />;
      case 'name':
        return (
          <NameStep
            nameDraft={nameDraft}
            onChange={setNameDraft}
            onSubmit={() => {
              setNameDraft(submitName(nameDraft));
              goTo('signin');
            }}
            onBack={() => goTo('welcome')}
          />
        );
      case 'signin':
        return (
          <SignInStep
            signIn={signIn}
            signedIn={signedIn}
            account={accountStatus}
            nameDraft={nameDraft}
            onBack={() => goTo('name')}
            onSkip={() => {
              signIn.stopGitHub();
              goTo('agents');
            }}
            onContinue={() => void continueSignedIn()}
          />
        );
      case 'agents':
        return (
          <AgentsStep
            detectedAdapters={scan.detectedAdapters}
            scanning={scan.scanning}
            scanDone={scan.scanDone}
            signedIn={signedIn}
            onRescan={scan.scan}
            onBack={() => goTo('signin')}
            onContinue={() => goTo('tour')}
          />
        );
      case 'tour':
        return <TourStep onBack={() => goTo('agents')} onFinish={onComplete} />;
    }
  })();

  return (
    <WizardLayer>
      <style>{wizardCss}</style>
      <ProgressDots steps={wizardSteps(termsAccepted())} current={currentStep} />
      <WizardStepFrame step={currentStep}>{step}</WizardStepFrame>
    </WizardLayer>
  );
}
