import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Ledger() {
  return <ViewPlaceholder title="Ledger" />;
}
