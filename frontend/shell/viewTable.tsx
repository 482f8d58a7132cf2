import { type ComponentType, type ReactNode, Suspense } from 'react';
import Dashboard from '../goals/Dashboard';
import GoalDetail from '../goals/GoalDetail';
import { Floor3DGate } from './Floor3DGate';
import {
  Activity,
  Agentflow,
  Floor,
  Ledger,
  Papers,
  Performance,
  Plans,
  Security,
  Sessions,
  Settings,
  TaskBoard,
  Vault,
} from './lazyModules';
import { ViewLoader } from './ViewLoader';

/** The views of the view area by id. Only the dashboard and the 3-D floor's gate come with the page. */
export const viewTable: Readonly<Record<string, ComponentType>> = {
  dashboard: Dashboard,
  floor: Floor,
  floor3d: Floor3DGate,
  agentflow: Agentflow,
  taskboard: TaskBoard,
  plans: Plans,
  papers: Papers,
  vault: Vault,
  ledger: Ledger,
  sessions: Sessions,
  activity: Activity,
  performance: Performance,
  security: Security,
  settings: Settings,
};

const goalPrefix = 'goal:';
/** The pseudo view that opens the settings at workspace isolation. */
export const sandboxesView = 'sandboxes';
export const workspaceIsolationSection = 'workspace-isolation';

export interface ViewChoice {
  view: string;
  settingsSection: string | undefined;
  settingsCounter: number;
  onGoalBack: () => void;
}

/** What the view area shows for the current view; an id the table does not hold shows the dashboard. */
export function chooseView({ view, settingsSection, settingsCounter, onGoalBack }: ViewChoice): ReactNode {
  if (view.startsWith(goalPrefix)) return <GoalDetail goalId={view.slice(goalPrefix.length)} onBack={onGoalBack} />;
  // The settings view's own scroll to a section: a later scroll by the shell would be undone by
  // the view's resets to the top while it settles.
  if (view === sandboxesView) {
    return (
      <Suspense fallback={<ViewLoader />}>
        <Settings initialSection={workspaceIsolationSection} />
      </Suspense>
    );
  }
  if (view === 'settings') {
    return (
      <Suspense fallback={<ViewLoader />}>
        <Settings
          key={`settings-${settingsCounter}`}
          {...(settingsSection === undefined ? {} : { initialSection: settingsSection })}
        />
      </Suspense>
    );
  }
  const View = Object.hasOwn(viewTable, view) ? viewTable[view]! : Dashboard;
  return (
    <Suspense fallback={<ViewLoader />}>
      <View />
    </Suspense>
  );
}
