// Until the full home panel comes, the dashboard offers the goal composer for the first project,
// so that a goal can already be sent (a new goal opens its own page), with the goals list under it.
import { useEffect, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { navigateEvent } from '../shell/pageEvents';
import { listOf } from '../shell/records/fields';
import { type Project, readProject } from '../shell/records/pipelineRecords';
import { ViewPlaceholder } from '../shell/ViewPlaceholder';
import { GoalComposer } from './composer/GoalComposer';
import { FileBrowser } from './files/FileBrowser';
import { GoalsList } from './goalsList/GoalsList';

function navigateTo(view: string) {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: view }));
}

export default function Dashboard() {
  const [project, setProject] = useState<Project | null>(null);
  const [filesCollapsed, setFilesCollapsed] = useState(false);

  useEffect(() => {
    let current = true;
    void apiFetch('/api/projects')
      .then(async (response) => (response.ok ? listOf(await response.json(), 'data', readProject) : []))
      .then((projects) => current && setProject(projects[0] ?? null))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  return (
    <div style={{ display: 'flex', height: '100%', minHeight: 0 }}>
      <FileBrowser
        projectId={project?.id ?? null}
        collapsed={filesCollapsed}
        onToggle={() => setFilesCollapsed((collapsed) => !collapsed)}
      />
      <div style={{ flex: 1, minWidth: 0, overflowY: 'auto' }}>
        <ViewPlaceholder title="Dashboard">
          <div style={{ width: 'min(720px, 100%)', textAlign: 'left' }}>
            <GoalComposer
              projectId={project?.id ?? null}
              projectName={project?.name ?? null}
              onKestruneed={(goalId) => navigateTo(goalId ? `goal:${goalId}` : 'floor')}
            />
            <GoalsList />
          </div>
        </ViewPlaceholder>
      </div>
    </div>
  );
}
