export interface NavItem {
  id: string;
  label: string;
  /** A mark of one or two letters. */
  icon: string;
}

/** The views the sidebar lists, in order; the ids are view ids of the view table. */
export const navItems: readonly NavItem[] = [
  { id: 'dashboard', label: 'Dashboard', icon: 'D' },
  { id: 'floor', label: 'Floor', icon: 'F' },
  { id: 'floor3d', label: 'Floor (3D)', icon: '3D' },
  { id: 'agentflow', label: 'Agentflow', icon: 'A' },
  { id: 'taskboard', label: 'Task Board', icon: 'T' },
  { id: 'plans', label: 'Plans', icon: 'P' },
  { id: 'papers', label: 'Papers', icon: 'Rp' },
  { id: 'vault', label: 'Vault', icon: 'V' },
  { id: 'ledger', label: 'Observatory', icon: 'O' },
  { id: 'sessions', label: 'Sessions', icon: 'X' },
  { id: 'activity', label: 'Activity', icon: 'L' },
  { id: 'performance', label: 'Performance', icon: 'R' },
  { id: 'security', label: 'Security', icon: 'Sc' },
];

/** The list at the bottom of the sidebar. */
export const aboutItem: NavItem = { id: 'about', label: 'About', icon: '?' };
