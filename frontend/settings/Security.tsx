import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Security() {
  return <ViewPlaceholder title="Security" />;
}
