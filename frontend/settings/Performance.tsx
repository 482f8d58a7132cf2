import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Performance() {
  return <ViewPlaceholder title="Performance" />;
}
