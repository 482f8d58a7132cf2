import { modKeyLabel } from './displayHelpers';

export interface PaletteItem {
  id: string;
  label: string;
  /** A mark of one or two characters. */
  icon: string;
  description: string;
}

/** Settings items carry this prefix before the settings section they open. */
export const settingsItemPrefix = 'settings:';

function settingsItem(section: string, title: string, description: string): PaletteItem {
  return { id: `${settingsItemPrefix}${section}`, label: `Settings: ${title}`, icon: 'S', description };
}

/** The palette's destinations and actions, in the order they are listed. */
export const paletteItems: readonly PaletteItem[] = [
  {
    id: 'new-mission',
    label: 'New Mission',
    icon: 'M',
    description: `Kestrune a quick mission to any agent (${modKeyLabel}+M)`,
  },
  { id: 'import-paper', label: 'Import Research Paper', icon: 'R', description: 'Import from arXiv or paste an abstract' },
  {
    id: 'papers',
    label: 'Papers Library',
    icon: 'Rp',
    description: 'Browse imported papers, status tracking, linked goals',
  },
  { id: 'floor', label: 'Floor', icon: 'F', description: 'Live agent monitoring' },
  { id: 'floor3d', label: 'Floor (3D)', icon: '3D', description: 'Immersive agent monitoring' },
  { id: 'agentflow', label: 'Agentflow', icon: 'A', description: 'Pipeline DAG view' },
  { id: 'vault', label: 'Vault', icon: 'V', description: 'Replay files and snapshots' },
  { id: 'ledger', label: 'Observatory', icon: 'O', description: 'Metrics, costs, insights' },
  { id: 'sessions', label: 'Sessions', icon: 'X', description: 'Import external agent sessions' },
  { id: 'activity', label: 'Activity', icon: 'L', description: 'Searchable log of all agent actions' },
  {
    id: 'sandboxes',
    label: 'Manage Workspaces',
    icon: 'Sb',
    description: 'List active isolated workspaces, apply or discard changes',
  },
  { id: 'security', label: 'Security', icon: 'Sc', description: 'Security findings, secret detection, gate status' },
  { id: 'reflect', label: 'Reflect', icon: 'Re', description: 'View and trigger memory consolidation reports' },
  {
    id: 'learning-mode',
    label: 'Learning Mode',
    icon: 'Lm',
    description: `Real-time agent decision observation panel (${modKeyLabel}+L)`,
  },
  { id: 'settings', label: 'Settings', icon: 'S', description: 'Configuration' },
  settingsItem('agent-connections', 'Agent Connections', 'Local agent CLIs'),
  settingsItem('custom-agents', 'Custom Agents', 'Register CLI tools as agent adapters'),
  settingsItem('pipeline-profiles', 'Pipeline Profiles', 'Assign agents to pipeline stages'),
  settingsItem('model-selection', 'Model Selection', 'Auto model, escalation, rate limits'),
  settingsItem('agent-pool', 'Agent Pool', 'Concurrency and execution limits'),
  settingsItem('token-budget', 'Token Budget', 'Per-task token limits'),
  settingsItem('github', 'GitHub', 'Repository access and PRs'),
  settingsItem('remote-hosts', 'Remote Hosts', 'SSH hosts for remote execution'),
  settingsItem('instructions', 'Project Instructions', 'Agent context files per project'),
  settingsItem('workspace-isolation', 'Workspace Isolation', 'Sandbox engine and workspaces'),
  settingsItem('desktop', 'Desktop', 'Desktop application preferences'),
  settingsItem('updates', 'Updates', 'Auto-update configuration'),
  settingsItem('notifications', 'Notifications', 'Notification preferences'),
  settingsItem('browser-access', 'Browser Access', 'Browser access and passwords'),
  settingsItem('server', 'Server', 'Server status and mode'),
  {
    id: 'bug-report',
    label: 'Report an Issue',
    icon: '!',
    description: `Submit a bug report with diagnostics (${modKeyLabel}+Shift+>)`,
  },
];

/**
 * The items whose label contains the query as a plain substring, ignoring case, in list order.
 * The query is taken as typed (not trimmed); ids and descriptions are not searched.
 */
export function shownPaletteItems(query: string): readonly PaletteItem[] {
  const needle = query.toLowerCase();
  return paletteItems.filter((item) => item.label.toLowerCase().includes(needle));
}
