// The shared memories of one organisation and project, kept for the page's life.
import { create } from 'zustand';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import type { NewMemoryFields, TeamMemory } from './memoryModel';

export interface TeamMemoryState {
  memories: TeamMemory[];
  memoriesLoading: boolean;
  memoriesError: string | null;
  sharingEnabled: boolean;
  /** "orgId/projectId" of the memories held, so another project's never show under this one. */
  heldFor: string | null;
  fetchMemories: (orgId: string, projectId: string) => Promise<void>;
  /** Drops the memories held, for a panel with no project to show. */
  clearMemories: () => void;
  createMemory: (orgId: string, fields: NewMemoryFields) => Promise<TeamMemory | null>;
  updateMemory: (
    orgId: string,
    memoryId: string,
    fields: { content: string; description: string | null },
  ) => Promise<TeamMemory | null>;
  deleteMemory: (orgId: string, memoryId: string) => Promise<boolean>;
  setSharingEnabled: (flag: boolean) => void;
}

const jsonHeaders = { 'Content-Type': 'application/json' };

async function memoryOf(response: Response): Promise<TeamMemory | null> {
  if (!response.ok) return null;
  try {
    const body = (await response.json()) as { memory?: TeamMemory };
    return body.memory ?? null;
  } catch {
    return null;
  }
}

export const useTeamMemoryStore = create<TeamMemoryState>((set, get) => ({
  memories: [],
  memoriesLoading: false,
  memoriesError: null,
  sharingEnabled: true,
  heldFor: null,

  fetchMemories: async (orgId, projectId) => {
    const key = `${orgId}/${projectId}`;
    if (get().heldFor !== key) set({ memories: [], heldFor: key });
    set({ memoriesLoading: true, memoriesError: null });
    try {
      const query = new URLSearchParams({ org_id: orgId, org_project_id: projectId });
      const response = await apiFetch(`/api/pro/org/memory?${query.toString()}`);
      if (!response.ok) {
        const text = await response.text();
        if (get().heldFor === key) set({ memoriesError: text || 'Failed to load memories', memoriesLoading: false });
        return;
      }
      const body = (await response.json()) as { memories?: TeamMemory[] };
      // A later load for another project owns the list now.
      if (get().heldFor === key) set({ memories: body.memories ?? [], memoriesLoading: false });
    } catch (error) {
      const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
      if (get().heldFor === key) set({ memoriesError: text, memoriesLoading: false });
    }
  },

  clearMemories: () => set({ memories: [], heldFor: null, memoriesError: null, memoriesLoading: false }),

  createMemory: async (orgId, fields) => {
    try {
      const response = await apiFetch('/api/pro/org/memory', {
        method: 'POST',
        headers: jsonHeaders,
        body: JSON.stringify({ ...fields, org_id: orgId }),
      });
      const memory = await memoryOf(response);
      if (memory) set({ memories: [...get().memories, memory] });
      return memory;
    } catch {
      return null;
    }
  },

  updateMemory: async (orgId, memoryId, fields) => {
    try {
      const response = await apiFetch(`/api/pro/org/memory/${pathSegment(memoryId)}`, {
        method: 'PATCH',
        headers: jsonHeaders,
        body: JSON.stringify({ ...fields, org_id: orgId }),
      });
      const memory = await memoryOf(response);
      if (memory) set({ memories: get().memories.map((held) => (held.id === memory.id ? memory : held)) });
      return memory;
    } catch {
      return null;
    }
  },

  deleteMemory: async (orgId, memoryId) => {
    try {
      const response = await apiFetch(`/api/pro/org/memory/${pathSegment(memoryId)}`, {
        method: 'DELETE',
        headers: jsonHeaders,
        body: JSON.stringify({ org_id: orgId }),
      });
      if (!response.ok) return false;
      set({ memories: get().memories.filter((held) => held.id !== memoryId) });
      return true;
    } catch {
      return false;
    }
  },

  setSharingEnabled: (flag) => set({ sharingEnabled: flag }),
}));
