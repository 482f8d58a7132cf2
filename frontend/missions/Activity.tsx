import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Activity() {
  return <ViewPlaceholder title="Activity" />;
}
