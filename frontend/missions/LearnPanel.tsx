import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export interface LearnPanelProps {
  visible: boolean;
}

export default function LearnPanel({ visible }: LearnPanelProps) {
  if (!visible) return null;
  return <ViewPlaceholder title="Learning Mode" />;
}
