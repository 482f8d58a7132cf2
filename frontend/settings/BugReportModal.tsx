import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface BugReportModalProps {
  open: boolean;
  onClose: () => void;
}

export default function BugReportModal({ open, onClose }: BugReportModalProps) {
  if (!open) return null;
  return <DialogPlaceholder title="Report an Issue" onClose={onClose} closesOnEscape />;
}
