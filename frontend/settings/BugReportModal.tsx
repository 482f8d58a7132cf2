import { useEffect } from 'react';
import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface BugReportModalProps {
  open: boolean;
  onClose: () => void;
}

export default function BugReportModal({ open, onClose }: BugReportModalProps) {
  // While open the dialog takes Escape before the page's own shortcuts see it.
  useEffect(() => {
    if (!open) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', closeOnEscape, true);
    return () => window.removeEventListener('keydown', closeOnEscape, true);
  }, [open, onClose]);

  if (!open) return null;
  return <DialogPlaceholder title="Report an Issue" onClose={onClose} />;
}
