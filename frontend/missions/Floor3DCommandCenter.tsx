import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Floor3DCommandCenter() {
  return <ViewPlaceholder title="3D Floor" />;
}
