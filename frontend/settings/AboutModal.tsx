import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface AboutModalProps {
  open: boolean;
  onClose: () => void;
}

export default function AboutModal({ open, onClose }: AboutModalProps) {
  if (!open) return null;
  return <DialogPlaceholder title="About Kestrune" onClose={onClose} closesOnEscape />;
}
