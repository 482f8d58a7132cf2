import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Papers() {
  return <ViewPlaceholder title="Papers" />;
}
