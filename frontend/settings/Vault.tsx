import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Vault() {
  return <ViewPlaceholder title="Vault" />;
}
