import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export interface GoalDetailProps {
  goalId: string;
  onBack: () => void;
}

export default function GoalDetail({ goalId, onBack }: GoalDetailProps) {
  return (
    <ViewPlaceholder title={`Goal ${goalId}`}>
      <button type="button" onClick={onBack}>
        Back
      </button>
    </ViewPlaceholder>
  );
}
