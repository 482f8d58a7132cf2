import { create } from 'zustand';

export type OrgRole = 'owner' | 'admin' | 'member';

export interface OrgMembershipEntry {
  orgId: string;
  orgName: string;
  role: OrgRole;
  joinedAt: string;
}

export interface UIState {
  fullscreenActive: boolean;
  activeProjectId: string | null;
  currentOrgId: string | null;
  currentOrgRole: OrgRole | null;
  orgMemberships: OrgMembershipEntry[];
  setFullscreenActive: (active: boolean) => void;
  setActiveProjectId: (projectId: string | null) => void;
  setOrgContext: (orgId: string | null, role: OrgRole | null) => void;
  setOrgMemberships: (memberships: OrgMembershipEntry[]) => void;
}

export const useUIStore = create<UIState>()((set) => ({
  fullscreenActive: false,
  activeProjectId: null,
  currentOrgId: null,
  currentOrgRole: null,
  orgMemberships: [],
  setFullscreenActive: (fullscreenActive) => set({ fullscreenActive }),
  setActiveProjectId: (activeProjectId) => set({ activeProjectId }),
  setOrgContext: (currentOrgId, currentOrgRole) => set({ currentOrgId, currentOrgRole }),
  setOrgMemberships: (orgMemberships) => set({ orgMemberships }),
}));
