import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export interface SetupWizardProps {
  onComplete: () => void;
}

export default function SetupWizard({ onComplete }: SetupWizardProps) {
  return (
    <ViewPlaceholder title="Set up Kestrune">
      <button type="button" onClick={onComplete}>
        Skip setup
      </button>
    </ViewPlaceholder>
  );
}
