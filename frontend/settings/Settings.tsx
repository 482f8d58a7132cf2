import { type ComponentType, type CSSProperties, type ReactNode, useEffect, useRef } from 'react';
import { useServerStore } from '../shell/serverStore';
import { theme } from '../shell/theme';
import { useUIStore } from '../shell/uiStore';
import { connectionsSubtitle } from './agentConnections';
import { AccountSection } from './account/AccountSection';
import { AgentConnectionsSection } from './AgentConnectionsSection';
import { AgentPoolSection } from './AgentPoolSection';
import { AutonomySection } from './AutonomySection';
import { BrowserAccessSection } from './BrowserAccessSection';
import { CustomAgentsSection } from './customAgents/CustomAgentsSection';
import { DesktopSection } from './DesktopSection';
import { GitHubSection } from './github/GitHubSection';
import { ProjectInstructionsSection } from './instructions/ProjectInstructionsSection';
import { LearningModeSection } from './LearningModeSection';
import { ModelSelectionSection } from './ModelSelectionSection';
import { NotificationsSection } from './NotificationsSection';
import { PipelineProfilesSection } from './PipelineProfilesSection';
import { RemoteHostsSection } from './remoteHosts/RemoteHostsSection';
import { ServerSection } from './ServerSection';
import { TeamMemorySection } from './team/TeamMemoryPanel';
import { TeamOrganization } from './team/TeamOrganization';
import { SettingsNavColumn } from './SettingsNavColumn';
import { SettingsSection } from './SettingsSection';
import { settingsNavIds } from './settingsNav';
import { TokenBudgetSection } from './TokenBudgetSection';
import { UpdatesSection } from './UpdatesSection';
import { type SettingsViewData, SettingsViewContext } from './settingsView';
import { useSectionScroll } from './useSectionScroll';
import { useSettingsViewData } from './useSettingsViewData';
import { WorkspaceIsolationSection } from './workspaceIsolation/WorkspaceIsolationSection';

export interface SettingsProps {
  initialSection?: string;
}

/** One section of the page: its frame's id, title and subtitle, and the module drawn inside it. */
interface PageSection {
  id: string;
  title: string;
  subtitle?: ReactNode | ((view: SettingsViewData) => ReactNode);
  /** The section's content; a section without one shows its frame only. */
  Body?: ComponentType;
  /** A section that draws its own frame, because its subtitle follows its state. */
  Framed?: ComponentType;
  /** Shown only while the UI store names a current organisation. */
  needsOrganisation?: boolean;
}

// The sections in the order they stand on the page.
const settingsPage: readonly PageSection[] = [
  { id: 'account', title: 'Account', Body: AccountSection },
  { id: 'github', title: 'GitHub', Framed: GitHubSection },
  {
    id: 'agent-connections',
    title: 'Agent Connections',
    subtitle: (view) => connectionsSubtitle(view.viewAdapters),
    Body: AgentConnectionsSection,
  },
  {
    id: 'custom-agents',
    title: 'Custom Agents',
    subtitle: 'Register any CLI tool as an agent adapter.',
    Body: CustomAgentsSection,
  },
  {
    id: 'pipeline-profiles',
    title: 'Pipeline Profiles',
    subtitle: 'Assign agents to each pipeline stage.',
    Body: PipelineProfilesSection,
  },
  {
    id: 'instructions',
    title: 'Project Instructions',
    subtitle: 'Manage agent context files per project.',
    Body: ProjectInstructionsSection,
  },
  { id: 'agent-pool', title: 'Agent Pool', subtitle: 'Concurrency and execution limits.', Body: AgentPoolSection },
  { id: 'token-budget', title: 'Token Budget', Body: TokenBudgetSection },
  { id: 'model-selection', title: 'Model Selection', Body: ModelSelectionSection },
  {
    id: 'learning-mode',
    title: 'Learning Mode',
    subtitle: 'Observe agent reasoning and generate learning reports after each task.',
    Body: LearningModeSection,
  },
  {
    id: 'autonomy',
    title: 'Autonomy',
    subtitle: 'Advanced: reduce interruptions by letting Kestrune and the CLIs proceed without prompting.',
    Body: AutonomySection,
  },
  { id: 'remote-hosts', title: 'Remote Hosts', subtitle: 'SSH hosts for remote agent execution.', Body: RemoteHostsSection },
  { id: 'team-organization', title: 'Team Organization', subtitle: 'Members, security policies, and audit log.', Body: TeamOrganization },
  {
    id: 'team-memory',
    title: 'Shared Memory',
    subtitle: 'Corrections and learnings shared across your team.',
    Body: TeamMemorySection,
    needsOrganisation: true,
  },
  {
    id: 'workspace-isolation',
    title: 'Workspace Isolation',
    subtitle: 'Sandbox engine and active workspaces.',
    Body: WorkspaceIsolationSection,
  },
  { id: 'desktop', title: 'Desktop', Body: DesktopSection },
  { id: 'updates', title: 'Updates', Body: UpdatesSection },
  { id: 'notifications', title: 'Notifications', Body: NotificationsSection },
  { id: 'browser-access', title: 'Browser Access', Body: BrowserAccessSection },
  { id: 'server', title: 'Server', Body: ServerSection },
];

const styles = {
  root: {
    display: 'flex',
    height: '100%',
    minHeight: 0,
    background: theme.bg,
    color: theme.text,
    fontFamily: theme.fontSans,
  },
  column: { flex: 1, minWidth: 0, height: '100%', overflowY: 'auto' },
  page: { boxSizing: 'border-box', maxWidth: 720, margin: '0 auto', padding: '28px 24px' },
  lead: { margin: '0 0 20px', fontSize: 12, color: theme.textDim },
  // Room below the last section, so that every section can be scrolled up to the column's top
  // and into the band the highlight follows.
  endSpace: { height: '80vh' },
} satisfies Record<string, CSSProperties>;

/** The settings view: the navigation column and the page of sections beside it. */
export default function Settings({ initialSection }: SettingsProps) {
  const view = useSettingsViewData();
  const hasOrganisation = useUIStore((state) => state.currentOrgId !== null);
  const columnRef = useRef<HTMLDivElement>(null);
  const { activeSection, scrollToSection } = useSectionScroll(columnRef, settingsNavIds, initialSection);

  useEffect(() => {
    useServerStore.getState().fetchAll();
  }, []);

  return (
    <SettingsViewContext.Provider value={view}>
      <div style={styles.root}>
        <SettingsNavColumn activeSection={activeSection} onChoose={scrollToSection} />
        <div ref={columnRef} style={styles.column} data-settings-scroll="">
          <div style={styles.page} data-testid="settings-page">
            <p style={styles.lead}>Configure agents, integrations, and preferences.</p>
            {settingsPage
              .filter((section) => !section.needsOrganisation || hasOrganisation)
              .map(({ id, title, subtitle, Body, Framed }) =>
                Framed ? (
                  <Framed key={id} />
                ) : (
                  <SettingsSection
                    key={id}
                    data-section={id}
                    title={title}
                    subtitle={typeof subtitle === 'function' ? subtitle(view) : subtitle}
                  >
                    {Body && <Body />}
                  </SettingsSection>
                ),
              )}
            <div style={styles.endSpace} aria-hidden="true" />
          </div>
        </div>
      </div>
    </SettingsViewContext.Provider>
  );
}
