import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface ReflectModalProps {
  open: boolean;
  onClose: () => void;
}

export default function ReflectModal({ open, onClose }: ReflectModalProps) {
  if (!open) return null;
  return <DialogPlaceholder title="Reflect" onClose={onClose} closesOnEscape />;
}
