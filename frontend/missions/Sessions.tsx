import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Sessions() {
  return <ViewPlaceholder title="Sessions" />;
}
