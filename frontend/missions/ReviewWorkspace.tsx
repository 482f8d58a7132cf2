import { useReviewStore } from '../shell/reviewStore';
import { DialogPlaceholder } from '../shell/ViewPlaceholder';

// The workspace shows itself while the review store asks for it and something is queued.
export default function ReviewWorkspace() {
  const shown = useReviewStore((state) => state.workspaceOpen && state.queue.length > 0);
  const closeWorkspace = useReviewStore((state) => state.closeWorkspace);
  if (!shown) return null;
  return <DialogPlaceholder title="Review" onClose={closeWorkspace} />;
}
