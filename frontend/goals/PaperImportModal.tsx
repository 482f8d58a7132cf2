import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface PaperImportModalProps {
  open: boolean;
  onClose: () => void;
  /** Where the finished import's "View in Plans" and "View Floor" lead; those come with the import itself. */
  onNavigate?: (view: string) => void;
}

export default function PaperImportModal({ open, onClose }: PaperImportModalProps) {
  if (!open) return null;
  return (
    <DialogPlaceholder title="Import Research Paper" onClose={onClose} closesOnEscape testId="paper-import-modal" />
  );
}
