import { DialogPlaceholder } from '../shell/ViewPlaceholder';

export interface GitHubReposModalProps {
  open: boolean;
  onClose: () => void;
  onProjectAdded?: () => void;
}

export default function GitHubReposModal({ open, onClose }: GitHubReposModalProps) {
  if (!open) return null;
  return <DialogPlaceholder title="GitHub Repositories" onClose={onClose} />;
}
