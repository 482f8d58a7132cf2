import { create } from 'zustand';
import { apiFetch } from './apiFetch';
import { type AccountStatus, readAccountStatus } from './records/serverRecords';

export const signedOutAccount: AccountStatus = { authenticated: false, orgs: [] };

export interface AccountState {
  /** The sign-in state as the sidecar last reported it. */
  account: AccountStatus;
  /** GET /api/pro/status; a failed read, an error status or a body that is not JSON change nothing. */
  readAccount: () => Promise<void>;
  /** Asks the sidecar to sign out without waiting for it and shows the user signed out at once. */
  signOut: () => void;
}

// Bumped by every sign-out: a status read sent before it must not sign the user in again.
let signOutGeneration = 0;

export const useAccountStore = create<AccountState>()((set) => ({
  account: signedOutAccount,
  readAccount: async () => {
    const generation = signOutGeneration;
    try {
      const response = await apiFetch('/api/pro/status');
      if (!response.ok) return;
      const body: unknown = await response.json();
      if (body === null || generation !== signOutGeneration) return;
      set({ account: readAccountStatus(body) });
    } catch {
      // The last record stays on screen.
    }
  },
  signOut: () => {
    signOutGeneration++;
    apiFetch('/api/pro/sign-out', { method: 'POST' }).catch(() => undefined);
    set({ account: signedOutAccount });
  },
}));

/** Whether the assignee of a team assignment is the signed-in user. */
export function isSignedInUser(account: AccountStatus, assigneeUserId: string | null): boolean {
  return account.authenticated && account.id !== undefined && assigneeUserId === account.id;
}
