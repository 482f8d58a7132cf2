import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Floor() {
  return <ViewPlaceholder title="Floor" />;
}
