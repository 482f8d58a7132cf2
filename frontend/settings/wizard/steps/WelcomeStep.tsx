import { theme } from '../../../shell/theme';
import { WizardLogo } from '../WizardLogo';
import { wizardStyles } from '../wizardStyles';

export interface WelcomeStepProps {
  onStart: () => void;
  onBack: () => void;
  onSkip: () => void;
}

export function WelcomeStep({ onStart, onBack, onSkip }: WelcomeStepProps) {
  return (
    <div style={{ textAlign: 'center' }}>
      <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 20 }}>
        <WizardLogo size={80} />
      </div>
      <h1
        style={{
          ...wizardStyles.heading,
          fontSize: 30,
          fontWeight: 800,
          backgroundImage: `linear-gradient(135deg, ${theme.text}, ${theme.accent})`,
          WebkitBackgroundClip: 'text',
          backgroundClip: 'text',
          color: 'transparent',
        }}
      >
        Welcome to Kestrune
      </h1>
      <p style={{ ...wizardStyles.subtitle, marginTop: 12 }}>
        The Agentic Integrated Overview Environment. Direct AI coding agents through structured pipelines with human
        review at every gate.
      </p>
      <button type="button" style={{ ...wizardStyles.primary, ...wizardStyles.wide, marginTop: 28 }} onClick={onStart}>
        Get Started
      </button>
      <div style={{ ...wizardStyles.buttonRow, marginTop: 10 }}>
        <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.small, ...wizardStyles.backButton }} onClick={onBack}>
          Back
        </button>
        <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.small, ...wizardStyles.forwardButton }} onClick={onSkip}>
          Skip setup
        </button>
      </div>
    </div>
  );
}
