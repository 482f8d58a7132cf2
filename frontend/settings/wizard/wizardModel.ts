// The wizard's steps in their order, and the fixed tables its steps show.
import { type SupportedLocale, supportedLocales } from '../../shell/i18n';

export type WizardStep = 'terms' | 'language' | 'welcome' | 'name' | 'signin' | 'agents' | 'tour';

const stepsAfterTerms: readonly WizardStep[] = ['language', 'welcome', 'name', 'signin', 'agents', 'tour'];

/** The steps the progress row counts: the terms only until they were accepted. */
export function wizardSteps(termsAccepted: boolean): readonly WizardStep[] {
  return termsAccepted ? stepsAfterTerms : ['terms', ...stepsAfterTerms];
}

/** The language choices, in the order of the interface languages. */
export const wizardLanguages: readonly Pick<SupportedLocale, 'code' | 'englishName' | 'nativeName'>[] = supportedLocales;

export type TourIcon = 'bolt' | 'target' | 'list' | 'shield';

export interface TourCard {
  label: string;
  description: string;
  icon: TourIcon;
}

export const tourCards: readonly TourCard[] = [
  { label: 'Missions', description: 'Fire a quick task at an agent -- no pipeline required.', icon: 'bolt' },
  { label: 'Goals', description: 'Structured spec → implement → review pipelines for real features.', icon: 'target' },
  { label: 'Plans', description: 'Step-by-step breakdowns agents execute in sequence.', icon: 'list' },
  { label: 'HITL Review', description: 'Every risky change waits for your approval before it lands.', icon: 'shield' },
];
