import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export interface SettingsProps {
  initialSection?: string;
}

export default function Settings({ initialSection }: SettingsProps) {
  return <ViewPlaceholder title={initialSection ? `Settings: ${initialSection}` : 'Settings'} />;
}
