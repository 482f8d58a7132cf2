import { ViewPlaceholder } from '../shell/ViewPlaceholder';

export default function Dashboard() {
  return <ViewPlaceholder title="Dashboard" />;
}
