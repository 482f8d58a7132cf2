import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface QuickLaunchModalProps {
  open: boolean;
  onClose: () => void;
  projectId: string | null;
  projectName: string | null;
}

export default function QuickLaunchModal({ open, onClose, projectName }: QuickLaunchModalProps) {
  if (!open) return null;
  return <DialogPlaceholder title={projectName ? `New Goal in ${projectName}` : 'New Goal'} onClose={onClose} />;
}
