import { useMissionStore } from '../shell/missionStore';
import { DialogPlaceholder } from '../shell/ViewPlaceholder';

// The bar shows itself while the mission store says it is open.
export default function MissionBar() {
  const barOpen = useMissionStore((state) => state.barOpen);
  const closeBar = useMissionStore((state) => state.closeBar);
  if (!barOpen) return null;
  return <DialogPlaceholder title="Mission" onClose={closeBar} />;
}
