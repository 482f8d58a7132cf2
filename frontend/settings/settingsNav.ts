// The navigation column's list. Its order is the one the highlight prefers, which is not the
// order the sections stand on the page.

export interface SettingsNavItem {
  /** The `data-section` id of the section the item scrolls to. */
  id: string;
  label: string;
}

export interface SettingsNavGroup {
  category: string;
  items: readonly SettingsNavItem[];
}

export const settingsNav: readonly SettingsNavGroup[] = [
  {
    category: 'AI & Agents',
    items: [
      { id: 'agent-connections', label: 'Agent Connections' },
      { id: 'custom-agents', label: 'Custom Agents' },
      { id: 'pipeline-profiles', label: 'Pipeline Profiles' },
      { id: 'model-selection', label: 'Model Selection' },
      { id: 'learning-mode', label: 'Learning Mode' },
      { id: 'autonomy', label: 'Autonomy' },
      { id: 'agent-pool', label: 'Agent Pool' },
      { id: 'token-budget', label: 'Token Budget' },
    ],
  },
  {
    category: 'Integrations',
    items: [
      { id: 'account', label: 'Account' },
      { id: 'github', label: 'GitHub' },
      { id: 'remote-hosts', label: 'Remote Hosts' },
    ],
  },
  {
    category: 'Team',
    items: [
      { id: 'team-organization', label: 'Team Organization' },
      { id: 'team-memory', label: 'Shared Memory' },
    ],
  },
  {
    category: 'Workspace',
    items: [
      { id: 'instructions', label: 'Project Instructions' },
      { id: 'workspace-isolation', label: 'Workspace Isolation' },
    ],
  },
  {
    category: 'Application',
    items: [
      { id: 'desktop', label: 'Desktop' },
      { id: 'updates', label: 'Updates' },
      { id: 'notifications', label: 'Notifications' },
      { id: 'browser-access', label: 'Browser Access' },
      { id: 'server', label: 'Server' },
    ],
  },
];

/** Every item's id, in list order. */
export const settingsNavIds: readonly string[] = settingsNav.flatMap((group) => group.items.map((item) => item.id));

/**
 * The groups the search box leaves. The query is compared as typed, blanks included, without
 * regard to case; a group whose category matches keeps all its items.
 */
export function filterSettingsNav(query: string, nav: readonly SettingsNavGroup[] = settingsNav): SettingsNavGroup[] {
  if (query.trim() === '') return [...nav];
  const wanted = query.toLowerCase();
  return nav.flatMap((group) => {
    if (group.category.toLowerCase().includes(wanted)) return [group];
    const items = group.items.filter((item) => item.label.toLowerCase().includes(wanted));
    return items.length > 0 ? [{ ...group, items }] : [];
  });
}
