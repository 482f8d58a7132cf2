import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Plans() {
  return <ViewPlaceholder title="Plans" />;
}
