import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Agentflow() {
  return <ViewPlaceholder title="Agent Flow" />;
}
