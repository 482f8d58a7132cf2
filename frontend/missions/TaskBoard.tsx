import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function TaskBoard() {
  return <ViewPlaceholder title="Task Board" />;
}
